// The DynamoDB commands end to end through the built ostrel_harness, against
// the DynamoDB Local that tests/servers.sh starts: a saved connection as the
// form sends it, then every command a user reaches on a DynamoDB table.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createRequire } from 'node:module';
import { Harness } from './client.mjs';

const endpoint = process.env.OSTREL_TEST_DYNAMODB_ENDPOINT;
const accessKey = `road${process.pid}`;

test('DynamoDB commands through the command road', async () => {
  assert.ok(endpoint, 'OSTREL_TEST_DYNAMODB_ENDPOINT is not set: start tests/servers.sh and source its env file');
  const harness = new Harness();
  try {
    const config = {
      id: 'dyn', name: 'DynamoDB Local', driver: 'dynamodb', host: ` ${endpoint} `, port: 0,
      username: accessKey, password: 'road-secret', database: 'us-east-1', connectionString: '',
    };
    assert.equal(await harness.call('test_connection', { config }), 'Connection successful');
    assert.equal(await harness.call('connect', { config }), 'dyn');
    const on = (args) => ({ connectionId: 'dyn', database: 'default', ...args });
    assert.deepEqual(await harness.call('list_databases', { connectionId: 'dyn' }), ['default']);
    assert.deepEqual(await harness.call('list_tables', on({})), []);

    // No command makes tables; PartiQL has no CREATE TABLE, so the road's
    // own client cannot either: the table comes from the service directly.
    await createTable('road_items');
    assert.deepEqual(await harness.call('list_tables', on({})), [{ name: 'road_items', tableType: 'TABLE', rowCount: null }]);
    assert.deepEqual(await harness.call('list_columns', on({ table: 'road_items' })), [
      { name: 'id', dataType: 'String', isNullable: false, isPrimaryKey: true },
    ]);

    assert.equal(await harness.call('insert_row', on({ table: 'road_items', data: { id: 'a', n: 5, flag: true } })), null);
    assert.equal(
      await harness.failure('insert_row', on({ table: 'road_items', data: { id: 'a', n: 6 } })),
      'Database error: An item with this key already exists',
    );
    // A grid edit: every cell as text.
    assert.equal(
      await harness.call('update_row', on({ table: 'road_items', primaryKey: { id: 'a' }, data: { n: '7', flag: 'false', 'a b': 'x' } })),
      null,
    );
    assert.equal(
      await harness.failure('update_row', on({ table: 'road_items', primaryKey: { id: 'zz' }, data: { n: '1' } })),
      'Database error: No item matched the supplied key',
    );
    const page = await harness.call('get_rows', on({ table: 'road_items', limit: 100, offset: 0 }));
    assert.deepEqual(page.columns.map((c) => [c.name, c.isPrimaryKey]), [['a b', false], ['flag', false], ['id', true], ['n', false]]);
    assert.deepEqual(page.rows, [['x', false, 'a', 7]]);
    assert.equal(page.affectedRows, 0);

    const inserted = await harness.call('execute_query', on({ query: `INSERT INTO "road_items" VALUE {'id': 'b', 'n': 1}` }));
    assert.deepEqual([inserted.columns, inserted.rows, inserted.affectedRows], [[], [], 0]);
    const filtered = await harness.call('get_rows', on({
      table: 'road_items', limit: 100, offset: 0,
      filters: [{ logic: 'AND', column: 'n', operator: 'gt', value: '6' }, { logic: 'OR', column: 'id', operator: 'eq', value: 'b' }],
    }));
    assert.equal(filtered.rows.length, 2);
    const selected = await harness.call('execute_query', on({ query: `SELECT id FROM "road_items" WHERE id = 'b'` }));
    assert.deepEqual([selected.columns.map((c) => c.name), selected.rows], [['id'], [['b']]]);
    // A refusal tells what the service itself answers the same request.
    const serviceRefusals = [
      [
        'update_row', on({ table: 'road_items', primaryKey: { id: 'a' }, data: { n: '1'.repeat(39) } }),
        'UpdateItem', {
          TableName: 'road_items', Key: { id: { S: 'a' } }, UpdateExpression: 'SET #a0 = :v0',
          ExpressionAttributeNames: { '#a0': 'n' }, ExpressionAttributeValues: { ':v0': { N: '1'.repeat(39) } },
        },
        '',
      ],
      [
        'update_row', on({ table: 'road_items', primaryKey: { id: 'a' }, data: { id: 'z' } }),
        'UpdateItem', {
          TableName: 'road_items', Key: { id: { S: 'a' } }, UpdateExpression: 'SET #a0 = :v0',
          ExpressionAttributeNames: { '#a0': 'id' }, ExpressionAttributeValues: { ':v0': { S: 'z' } },
        },
        '',
      ],
      ['execute_query', on({ query: 'SELEKT' }), 'ExecuteStatement', { Statement: 'SELEKT' }, 'PartiQL error: '],
    ];
    for (const [cmd, args, operation, body, prefix] of serviceRefusals) {
      const reply = await rawCall(operation, body);
      assert.equal(reply.status, 400);
      const answer = await reply.json();
      const said = `${answer.__type.split('#').pop()}: ${answer.message ?? answer.Message}`;
      const text = await harness.failure(cmd, args);
      assert.equal(text, `Database error: ${prefix}service error: ${said}`, cmd);
      assert.ok(!text.includes('road-secret'), text);
    }

    const ddl = await harness.call('get_table_ddl', on({ table: 'road_items' }));
    assert.ok(ddl.startsWith('-- DynamoDB Table: road_items\n-- Status: Active\n'), ddl);
    assert.equal(await harness.call('delete_row', on({ table: 'road_items', primaryKey: { id: 'b' } })), null);
    assert.deepEqual(await harness.call('list_foreign_keys', on({})), []);

    const refusals = [
      ['add_column', { columnName: 'c', dataType: 'S', nullable: true }, 'DynamoDB is schema-less. Columns (attributes) do not need to be declared in advance \u2014 simply include any attribute when inserting or updating an item.'],
      ['drop_column', { columnName: 'c' }, 'DynamoDB is schema-less. To remove an attribute, update each item individually and omit the attribute from the new value.'],
      ['modify_column', { columnName: 'c', newDataType: 'N', nullable: true }, 'DynamoDB is schema-less and does not support modifying attribute types.'],
      ['rename_column', { oldName: 'a', newName: 'b' }, 'DynamoDB is schema-less and does not support renaming attributes.'],
    ];
    for (const [cmd, args, text] of refusals) {
      assert.equal(await harness.failure(cmd, on({ table: 'road_items', ...args })), `Database error: ${text}`, cmd);
    }
    assert.equal(await harness.call('disconnect', { connectionId: 'dyn' }), null);
  } finally {
    await harness.close();
  }
});

async function createTable(name) {
  const reply = await rawCall('CreateTable', {
    TableName: name, BillingMode: 'PAY_PER_REQUEST',
    AttributeDefinitions: [{ AttributeName: 'id', AttributeType: 'S' }],
    KeySchema: [{ AttributeName: 'id', KeyType: 'HASH' }],
  });
  assert.equal(reply.status, 200, await reply.text());
}

// One request signed by the independent aws4 signer, sent with fetch.
async function rawCall(operation, request) {
  const require = createRequire(new URL('../dynamodb/package.json', import.meta.url));
  const aws4 = require('aws4');
  const url = new URL(endpoint);
  const body = JSON.stringify(request);
  const signed = aws4.sign(
    { method: 'POST', host: url.host, path: '/', service: 'dynamodb', region: 'us-east-1', body,
      headers: { 'Content-Type': 'application/x-amz-json-1.0', 'X-Amz-Target': `DynamoDB_20120810.${operation}` } },
    { accessKeyId: accessKey, secretAccessKey: 'road-secret' },
  );
  return fetch(url.origin + '/', { method: 'POST', headers: signed.headers, body });
}
