// SQL Server commands end to end through the built ostrel_harness, on the
// scripted TDS server tests/servers.sh starts (its demo script): test,
// connect, browse, page, a refused edit and the connection's removal.
import assert from 'node:assert/strict';
import { test } from 'node:test';

const env = (name) => process.env[`OSTREL_TEST_SQLSERVER_${name}`];
assert.ok(env('PORT'), 'start the test servers with `tests/servers.sh start` and source its env file first');
// The server's certificate is from the test servers' throw-away CA.
process.env.SSL_CERT_FILE = env('CA');
const { Harness } = await import('./client.mjs');

const config = {
  id: 'mssql-road', name: 'mssql', driver: 'sqlserver', host: 'localhost', port: Number(env('PORT')),
  username: env('USER'), password: env('PASSWORD'), database: 'bench',
};

test('a SQL Server connection works through the command road', async () => {
  const harness = new Harness();
  try {
    assert.equal(await harness.call('test_connection', { config }), 'Connection successful');
    assert.match(await harness.failure('test_connection', { config: { ...config, password: 'wrong' } }),
      /^Database error: SQL Server handshake failed: Token error: 'Login failed for user 'ostrel'\.'/);
    assert.equal(await harness.call('connect', { config }), config.id);
    assert.deepEqual(await harness.call('list_databases', { connectionId: config.id }), ['bench']);
    assert.deepEqual(await harness.call('list_tables', { connectionId: config.id, database: 'bench' }),
      [{ name: 'items', tableType: 'BASE TABLE', rowCount: null }]);
    const page = await harness.call('get_rows',
      { connectionId: config.id, database: 'bench', table: 'items', limit: 100, offset: 0 });
    assert.equal(page.rows.length, 100);
    assert.deepEqual(page.columns.map((c) => [c.name, c.dataType, c.isPrimaryKey]),
      [['id', 'Int4', true], ['name', 'NVarchar', false], ['price', 'Decimaln', false],
        ['created', 'Datetime2', false], ['active', 'Bitn', false]]);
    assert.deepEqual(page.rows[0], [1, 'item 1', '3.01', '2024-05-01 10:01:00.500', false]);
    assert.match(await harness.failure('insert_row',
      { connectionId: config.id, database: 'bench', table: 'it]ems', data: { id: 1 } }),
      /^Invalid input: table name contains illegal character/);
    assert.match(await harness.failure('replace_document',
      { connectionId: config.id, database: 'bench', collection: 'items', id: 1, replacement: {} }),
      /only supported for MongoDB/);
    assert.equal(await harness.call('disconnect', { connectionId: config.id }), null);
  } finally {
    await harness.close();
  }
});
