// Each test server's own command-line client, for reading back what the
// window wrote. Passwords go through the environment, never the command line.
// Every client answers the statement's rows as lines of fields joined by "|".
import { execFileSync } from 'node:child_process';
import { mariadbLogin, pgLogin } from './servers.mjs';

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
