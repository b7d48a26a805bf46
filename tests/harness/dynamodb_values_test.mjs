// DynamoDB values that must survive the command road: numbers with more
// digits than a double holds, sets and binaries. Items are stored and read
// back with an independent client (the aws4 signer and plain HTTP), never
// with the driver under test; requests go to the harness as JSON text so no
// JavaScript number stands between.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createRequire } from 'node:module';
import { Harness } from './client.mjs';

const endpoint = process.env.OSTREL_TEST_DYNAMODB_ENDPOINT;
const accessKey = `values${process.pid}`;
const secret = 'values-secret';

const require = createRequire(new URL('../dynamodb/package.json', import.meta.url));
const aws4 = require('aws4');

async function dynamo(operation, request) {
  const url = new URL(endpoint);
  const body = JSON.stringify(request);
  const signed = aws4.sign(
    { method: 'POST', host: url.host, path: '/', service: 'dynamodb', region: 'us-east-1', body,
      headers: { 'Content-Type': 'application/x-amz-json-1.0', 'X-Amz-Target': `DynamoDB_20120810.${operation}` } },
    { accessKeyId: accessKey, secretAccessKey: secret },
  );
  const reply = await fetch(url.origin + '/', { method: 'POST', headers: signed.headers, body });
  const text = await reply.text();
  assert.equal(reply.status, 200, text);
  return JSON.parse(text);
}

async function createTable(name, keys) {
  await dynamo('CreateTable', {
    TableName: name, BillingMode: 'PAY_PER_REQUEST',
    AttributeDefinitions: keys.map(([attribute, type]) => ({ AttributeName: attribute, AttributeType: type })),
    KeySchema: keys.map(([attribute], i) => ({ AttributeName: attribute, KeyType: i === 0 ? 'HASH' : 'RANGE' })),
  });
}

const scan = async (table) => (await dynamo('Scan', { TableName: table, ConsistentRead: true })).Items;
const item = async (table, key) => (await dynamo('GetItem', { TableName: table, Key: key, ConsistentRead: true })).Item;
// Sets have no order of their own.
const sortedSet = (attribute) => Object.fromEntries(Object.entries(attribute).map(
  ([tag, value]) => [tag, tag.endsWith('S') && Array.isArray(value) ? [...value].sort() : value]));

const big = ['12345678901234567890.123456789', '12345678901234567890.123456788', '12345678901234567890'];

test('DynamoDB values survive the command road', async (t) => {
  assert.ok(endpoint, 'OSTREL_TEST_DYNAMODB_ENDPOINT is not set: start tests/servers.sh and source its env file');
  const harness = new Harness();
  const config = {
    id: 'vals', name: 'DynamoDB Local', driver: 'dynamodb', host: endpoint, port: 0,
    username: accessKey, password: secret, database: 'us-east-1', connectionString: '',
  };
  const on = (args) => JSON.stringify({ connectionId: 'vals', database: 'default', ...args });
  // Args as JSON text with `@KEY@` standing for bare number digits.
  const raw = async (cmd, text) => JSON.parse(await harness.rawReply(cmd, text));
  try {
    assert.equal(await harness.call('connect', { config }), 'vals');

    await t.test('numbers past a double: shown, filtered and addressed by every digit', async () => {
      await createTable('long_keys', [['id', 'S'], ['sk', 'N']]);
      for (const sk of big) await dynamo('PutItem', { TableName: 'long_keys', Item: { id: { S: 'x' }, sk: { N: sk } } });

      const line = await harness.rawReply('get_rows', on({ table: 'long_keys', limit: 10, offset: 0 }));
      for (const sk of big) assert.ok(line.includes(`,${sk}]`) || line.includes(`[${sk},`), `${sk} bare in ${line}`);

      const filtered = async (operator, value) => {
        const reply = await harness.rawReply('get_rows', on({
          table: 'long_keys', limit: 10, offset: 0, filters: [{ logic: 'AND', column: 'sk', operator, value }],
        }));
        return big.filter((sk) => reply.includes(sk + ']') || reply.includes(sk + ','));
      };
      const cases = [
        ['eq', big[1], [big[1]]],
        ['gt', big[1], [big[0]]],
        ['lt', big[1], [big[2]]],
        ['gte', '12345678901234567890.1234567885', [big[0]]],
      ];
      for (const [operator, value, expected] of cases) assert.deepEqual(await filtered(operator, value), expected, `${operator} ${value}`);

      const updated = await raw('update_row', on({ table: 'long_keys', primaryKey: '@KEY@', data: { note: 'hi' } })
        .replace('"@KEY@"', `{"id":"x","sk":${big[0]}}`));
      assert.equal(updated.ok, true, JSON.stringify(updated));
      const deleted = await raw('delete_row', on({ table: 'long_keys', primaryKey: '@KEY@' })
        .replace('"@KEY@"', `{"id":"x","sk":${big[1]}}`));
      assert.equal(deleted.ok, true, JSON.stringify(deleted));
      const left = (await scan('long_keys')).map((stored) => [stored.sk.N, stored.note?.S ?? null]).sort();
      assert.deepEqual(left, [[big[2], null], [big[0], 'hi']].sort());
    });

    await t.test('edits keep the stored types and never write a placeholder', async () => {
      await createTable('typed_items', [['id', 'S']]);
      const stored = {
        id: { S: 'a' },
        tags: { SS: ['x', 'y'] },
        nums: { NS: ['1', '2'] },
        blobs: { BS: ['AQI=', 'AwQ='] },
        blob: { B: 'AQID' },
        doc: { M: { bytes: { B: 'AQID' }, price: { N: '1.50' } } },
        exact: { N: '1' },
      };
      const reset = () => dynamo('PutItem', { TableName: 'typed_items', Item: stored });
      const key = { id: 'a' };
      const cases = [
        // [name, data as JSON text, attribute, expected attribute, or the refusal text]
        ['a string set from its shown text', '{"tags":"[\\"z\\",\\"x\\"]"}', 'tags', { SS: ['x', 'z'] }],
        ['a string set from an array', '{"tags":["q"]}', 'tags', { SS: ['q'] }],
        ['a number set keeps every digit', '{"nums":"[\\"3\\", 12345678901234567890.5]"}', 'nums',
          { NS: ['12345678901234567890.5', '3'] }],
        ['a binary set from base64 texts', '{"blobs":["BQY="]}', 'blobs', { BS: ['BQY='] }],
        ['an exact number from grid text', `{"exact":"${big[0]}"}`, 'exact', { N: big[0] }],
        ['an exact number sent as a number', `{"exact":${big[0]}}`, 'exact', { N: big[0] }],
        ['a number set given a word', '{"nums":"[\\"one\\"]"}', 'nums',
          'Invalid input: Attribute "nums" is a number set: give a JSON array of distinct numbers, at least one'],
        ['a string set given plain text', '{"tags":"plain"}', 'tags',
          'Invalid input: Attribute "tags" is a string set: give a JSON array of distinct strings, at least one'],
        ['an empty string set', '{"tags":"[]"}', 'tags',
          'Invalid input: Attribute "tags" is a string set: give a JSON array of distinct strings, at least one'],
        ['a binary set given its placeholder', '{"blobs":"[Binary Set]"}', 'blobs',
          'Invalid input: Attribute "blobs" would be written as the text [Binary Set], which only stands for binary data: binary values cannot be edited'],
        ['a binary given its placeholder', '{"blob":"[Binary]"}', 'blob',
          'Invalid input: Attribute "blob" would be written as the text [Binary], which only stands for binary data: binary values cannot be edited'],
        ['a map with bytes given its shown text', '{"doc":"{\\"bytes\\":\\"[Binary]\\",\\"price\\":1.5}"}', 'doc',
          'Invalid input: Attribute "doc" would be written as the text [Binary], which only stands for binary data: binary values cannot be edited'],
        ['a placeholder inside a new map', '{"fresh":{"inner":["[Binary]"]}}', 'fresh',
          'Invalid input: Attribute "fresh" would be written as the text [Binary], which only stands for binary data: binary values cannot be edited'],
      ];
      for (const [name, data, attribute, expected] of cases) {
        await reset();
        const reply = await raw('update_row', on({ table: 'typed_items', primaryKey: key, data: '@DATA@' }).replace('"@DATA@"', data));
        const after = await item('typed_items', { id: { S: 'a' } });
        if (typeof expected === 'string') {
          assert.equal(reply.ok, false, name);
          assert.equal(reply.error, expected, name);
          assert.deepEqual(sortedSet(after[attribute] ?? {}), sortedSet(stored[attribute] ?? {}), `${name}: stored value kept`);
        } else {
          assert.equal(reply.ok, true, `${name}: ${reply.error}`);
          assert.deepEqual(sortedSet(after[attribute]), sortedSet(expected), name);
        }
        // Nothing the edit did not name is rewritten.
        assert.deepEqual(after.doc, stored.doc, `${name}: the map is untouched`);
      }

      const insert = await raw('insert_row', on({ table: 'typed_items', data: { id: 'b', list: ['[Binary]'] } }));
      assert.equal(insert.error,
        'Invalid input: Attribute "list" would be written as the text [Binary], which only stands for binary data: binary values cannot be edited');
      assert.equal(await item('typed_items', { id: { S: 'b' } }), undefined);
    });
  } finally {
    await harness.close();
  }
});
