// Each test server's own command-line client, for reading back what the
// window wrote. Passwords go through the environment, never the command line.
// Every client answers the statement's rows as lines of fields joined by "|".
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { mariadbLogin, pgLogin, redisLogin, sqlserverLogin } from './servers.mjs';

const run = (program, args, env = {}) =>
  execFileSync(program, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } }).trim();

export function serverClients(sqliteFile) {
  const pg = pgLogin();
  const mariadb = mariadbLogin();
  return {
    sqlite: (sql) => run('sqlite3', ['-batch', '-noheader', '-separator', '|', '-cmd', '.timeout 5000', sqliteFile, sql]),
    postgres: (sql) =>
      run('psql', [`host=${pg.host} port=${pg.port} user=${pg.username} dbname=postgres sslmode=require`, '-X', '-A', '-t', '-F', '|', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
        PGPASSWORD: pg.password,
      }),
    // Raw, so a backslash or a tab inside a value comes back as itself.
    mariadb: (sql) =>
      run('mariadb', ['-h', mariadb.host, '-P', String(mariadb.port), '-u', mariadb.username, '--ssl', '-N', '-B', '-r', '-e', sql], { MYSQL_PWD: mariadb.password }).replaceAll('\t', '|'),
  };
}

// What a file's tests leave once they are done: the PostgreSQL schema they
// made, then their work folder. A failed drop is told, not thrown, so it
// hides no result.
export function dropSchemaAndFolder(clients, schema, folder) {
  try {
    clients.postgres(`DROP SCHEMA IF EXISTS ${schema} CASCADE`);
  } catch (error) {
    console.error('cleanup:', error.message);
  }
  rmSync(folder, { recursive: true, force: true });
}

// redis-cli on one database of the main Redis server, the words of the
// command as separate arguments; the reply in redis-cli's raw form.
export function redisCli(database, ...words) {
  const redis = redisLogin();
  return run('redis-cli', ['--no-auth-warning', '-h', redis.host, '-p', String(redis.port), '--user', redis.username, '-n', String(database), '--raw', ...words], {
    REDISCLI_AUTH: redis.password,
  });
}

// What the scripted TDS server has received so far, one object an entry
// (batches and sp_executesql calls with their typed parameters).
export function tdsReceived() {
  const text = readFileSync(sqlserverLogin().record, 'utf8');
  return text.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

// The X clipboard's text, as the window's copy left it.
export const readClipboard = () => execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
