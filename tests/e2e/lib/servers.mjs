// The logins of the test servers tests/servers.sh started, read from the
// environment its env file exports. Read when a test file loads, so a run
// without the servers stops at once with the reason.
import assert from 'node:assert/strict';

function required(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set: start the test servers with tests/servers.sh and source their env file`);
  return value;
}

function login(prefix) {
  return {
    host: required(`OSTREL_TEST_${prefix}_HOST`),
    port: Number(required(`OSTREL_TEST_${prefix}_PORT`)),
    username: required(`OSTREL_TEST_${prefix}_USER`),
    password: required(`OSTREL_TEST_${prefix}_PASSWORD`),
  };
}

export const pgLogin = () => login('PG');
export const mariadbLogin = () => login('MARIADB');
export const mongoLogin = () => login('MONGO');
export const redisLogin = () => login('REDIS');
// The scripted TDS server: its certificate is from the test servers' CA, and
// it writes down every statement it receives.
export const sqlserverLogin = () => ({ ...login('SQLSERVER'), ca: required('OSTREL_TEST_SQLSERVER_CA'), record: required('OSTREL_TEST_SQLSERVER_RECORD') });

// Connection records as the program saves them, for the test servers and a
// SQLite file; `extra` adds or replaces fields.
export const pgRecord = (extra = {}) => ({ driver: 'postgres', ...pgLogin(), database: 'postgres', sslMode: 'require', ...extra });
export const mariadbRecord = (extra = {}) => ({ driver: 'mariadb', ...mariadbLogin(), sslMode: 'required', ...extra });
export const sqliteRecord = (filePath, extra = {}) => ({ driver: 'sqlite', host: '', port: 0, username: '', password: '', filePath, ...extra });
