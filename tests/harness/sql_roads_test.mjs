// The SQL commands end to end through the built ostrel_harness, on SQLite,
// PostgreSQL and MariaDB (the servers tests/servers.sh starts).
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { Harness } from './client.mjs';

const howToStart =
  'start the test servers with `tests/servers.sh start` and `source build/test-servers.env` first';

function serverConfig(prefix, driver, sslMode) {
  const env = (name) => process.env[`OSTREL_TEST_${prefix}_${name}`];
  const missing = ['HOST', 'PORT', 'USER', 'PASSWORD'].filter((name) => !env(name));
  assert.deepEqual(missing, [], `missing OSTREL_TEST_${prefix}_*: ${howToStart}`);
  return {
    host: env('HOST'),
    port: Number(env('PORT')),
    username: env('USER'),
    password: env('PASSWORD'),
    sslMode,
    driver,
  };
}

const unique = `ost_road_${process.pid}`;

// What differs per engine: the saved connection, the namespace the test
// makes, and a few names and texts.
const engines = [
  {
    name: 'sqlite',
    config: () => ({ driver: 'sqlite', host: '', port: 0, username: '', password: '', filePath: sqliteFile() }),
    createNamespace: null,
    dropNamespace: null,
    tableType: 'TABLE',
    columnType: 'INTEGER',
    // A lone INTEGER PRIMARY KEY is the rowid, which SQLite fills itself.
    keyFilled: { hasDefault: true },
    ddlStart: 'CREATE TABLE items (',
  },
  {
    name: 'postgres',
    config: () => serverConfig('PG', 'postgres', 'require'),
    createNamespace: `CREATE SCHEMA ${unique}`,
    dropNamespace: `DROP SCHEMA ${unique} CASCADE`,
    tableType: 'BASE TABLE',
    columnType: 'integer',
    keyFilled: {},
    ddlStart: `CREATE TABLE "${unique}"."items" (\n  "id" integer NOT NULL,`,
  },
  {
    name: 'mariadb',
    config: () => serverConfig('MARIADB', 'mariadb', 'required'),
    createNamespace: `CREATE DATABASE ${unique}`,
    dropNamespace: `DROP DATABASE ${unique}`,
    tableType: 'BASE TABLE',
    columnType: 'int',
    keyFilled: {},
    ddlStart: 'CREATE TABLE `items` (\n  `id` int(11) NOT NULL,',
  },
];

let sqliteDir;
function sqliteFile() {
  sqliteDir ??= mkdtempSync(join(tmpdir(), 'ostrel-roads-'));
  return join(sqliteDir, 'roads.db');
}

const sortIds = (result) => result.rows.map((row) => row[0]).sort((a, b) => a - b);

for (const engine of engines) {
  test(`the SQL commands on ${engine.name}`, async () => {
    const config = { id: `road-${engine.name}`, name: engine.name, ...engine.config() };
    const connectionId = config.id;
    const database = engine.name === 'sqlite' ? 'main' : unique;
    const harness = new Harness();
    try {
      assert.equal(await harness.call('test_connection', { config }), 'Connection successful');
      assert.equal(await harness.call('connect', { config }), connectionId);
      assert.equal(typeof (await harness.call('ping_connection', { connectionId })), 'number');
      if (engine.createNamespace) await harness.call('execute_query', { connectionId, query: engine.createNamespace });
      const on = (args) => ({ connectionId, database, ...args });
      try {
        const created = await harness.call(
          'execute_query',
          on({
            query:
              'CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40) NOT NULL, score INTEGER, note VARCHAR(20))',
          }),
        );
        assert.deepEqual(created.rows, []);

        const databases = await harness.call('list_databases', { connectionId });
        assert.ok(databases.includes(engine.name === 'sqlite' ? config.filePath : unique), databases.join(', '));
        const tables = await harness.call('list_tables', on({}));
        assert.deepEqual(
          tables.map((t) => [t.name, t.tableType]),
          [['items', engine.tableType]],
        );
        const columns = await harness.call('list_columns', on({ table: 'items' }));
        assert.deepEqual(
          columns.map((c) => c.name),
          ['id', 'name', 'score', 'note'],
        );
        assert.deepEqual(columns[0], { name: 'id', dataType: engine.columnType, isNullable: false, isPrimaryKey: true, ...engine.keyFilled });

        for (const row of [
          { id: 1, name: 'alpha', score: 10, note: null },
          { id: 2, name: "o'neil \\ \"q\"", score: 20, note: 'x' },
          { id: 3, name: 'gamma', score: 30 },
        ]) {
          assert.equal(await harness.call('insert_row', on({ table: 'items', data: row })), null);
        }
        // A number past a double's digits reaches the driver as sent.
        const exactArgs = JSON.stringify(on({ table: 'items' })).replace(
          /}$/,
          ',"data":{"id":4,"name":123456789012345678901234567890}}',
        );
        assert.match(await harness.rawReply('insert_row', exactArgs), /"ok":true/);
        const exact = await harness.call('execute_query', on({ query: 'SELECT name FROM items WHERE id = 4' }));
        assert.deepEqual(exact.rows, [['123456789012345678901234567890']]);
        assert.equal(await harness.call('delete_row', on({ table: 'items', primaryKey: { id: 4 } })), null);

        const filters = [
          { logic: 'AND', column: 'score', operator: 'gte', value: '20' },
          { logic: 'AND', column: 'note', operator: 'is_null' },
          { logic: 'or', column: 'name', operator: 'like', value: 'al%' },
        ];
        const page = await harness.call('get_rows', on({ table: 'items', limit: 50, offset: 0, filters }));
        assert.deepEqual(sortIds(page), [1, 3]);
        assert.deepEqual(
          page.columns.map((c) => [c.name, c.isPrimaryKey]),
          [
            ['id', true],
            ['name', false],
            ['score', false],
            ['note', false],
          ],
        );
        assert.equal(page.affectedRows, 0);
        assert.equal(typeof page.executionTimeMs, 'number');
        const quoted = await harness.call(
          'get_rows',
          on({ table: 'items', limit: 50, offset: 0, filters: [{ logic: 'AND', column: 'id', operator: 'eq', value: '2' }] }),
        );
        assert.equal(quoted.rows[0][1], "o'neil \\ \"q\"");

        assert.equal(
          await harness.call('update_row', on({ table: 'items', primaryKey: { id: 3 }, data: { note: 'set', score: null } })),
          null,
        );
        assert.equal(await harness.call('delete_row', on({ table: 'items', primaryKey: { id: 1 } })), null);
        const remaining = await harness.call('get_rows', on({ table: 'items', limit: 50, offset: 0 }));
        assert.deepEqual(sortIds(remaining), [2, 3]);
        const third = remaining.rows.find((row) => row[0] === 3);
        assert.deepEqual(third.slice(2), [null, 'set']);

        assert.equal(
          await harness.call(
            'add_column',
            on({ table: 'items', columnName: 'extra', dataType: 'VARCHAR(10)', nullable: true, defaultValue: "it's" }),
          ),
          null,
        );
        const withExtra = await harness.call('get_rows', on({ table: 'items', limit: 1, offset: 0 }));
        assert.equal(withExtra.columns[4].name, 'extra');
        assert.equal(withExtra.rows[0][4], "it's");

        const ddl = await harness.call('get_table_ddl', on({ table: 'items' }));
        assert.ok(ddl.startsWith(engine.ddlStart), ddl);
        assert.ok(ddl.includes('extra'), ddl);

        const counted = await harness.call('execute_query', on({ query: 'SELECT count(*) AS n FROM items' }));
        assert.equal(counted.columns[0].name, 'n');
        assert.deepEqual(counted.rows, [[2]]);
        const changed = await harness.call('execute_query', on({ query: "UPDATE items SET note = 'all'" }));
        assert.deepEqual([changed.rows, changed.affectedRows], [[], 2]);

        assert.equal(
          await harness.failure(
            'get_rows',
            on({ table: 'items', limit: 5, offset: 0, filters: [{ logic: 'AND', column: 'a;b', operator: 'eq', value: '1' }] }),
          ),
          'Invalid input: filter column name contains illegal character \';\': "a;b"',
        );
        assert.match(await harness.failure('execute_query', on({ query: 'SELECT * FROM no_such_table' })), /^Database error: /);
      } finally {
        if (engine.dropNamespace) await harness.call('execute_query', { connectionId, query: engine.dropNamespace });
      }
      assert.equal(await harness.call('disconnect', { connectionId }), null);
      assert.equal(await harness.failure('list_tables', on({})), `Connection not found: ${connectionId}`);
    } finally {
      await harness.close();
      if (engine.name === 'sqlite' && sqliteDir) rmSync(sqliteDir, { recursive: true, force: true });
    }
  });
}
