// The DynamoDB client's signatures against an independent signer (aws4) on
// fixed inputs: the same headers signed, a pinned date, byte for byte.
// Needs `npm ci` in this folder; OSTREL_DYNAMODB_SIGN names the sign tool.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const aws4 = require('aws4');
const tool = process.env.OSTREL_DYNAMODB_SIGN;

const base = {
  region: 'us-east-1',
  accessKeyId: 'AKIDEXAMPLE',
  secretAccessKey: 'wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY',
  endpoint: 'https://dynamodb.us-east-1.amazonaws.com',
  epochSeconds: Date.UTC(2015, 7, 30, 12, 36, 0) / 1000,
};

const cases = [
  { name: 'list tables', operation: 'ListTables', body: '{"Limit":1}' },
  { name: 'empty body', operation: 'ListTables', body: '{}' },
  { name: 'scan with a key', operation: 'Scan', body: '{"TableName":"t","Limit":1000,"ExclusiveStartKey":{"id":{"N":"5"}}}' },
  { name: 'session token', operation: 'DescribeTable', body: '{"TableName":"Orders"}', sessionToken: 'AQoDYXdzEPT//////////wEXAMPLE+/=' },
  { name: 'non-ASCII body', operation: 'PutItem', body: '{"TableName":"t","Item":{"n":{"S":"Grüße 日本"}}}' },
  { name: 'other region', operation: 'ListTables', body: '{}', region: 'eu-central-1', endpoint: 'https://dynamodb.eu-central-1.amazonaws.com' },
  { name: 'local endpoint with port', operation: 'ListTables', body: '{}', endpoint: 'http://127.0.0.1:8000' },
  { name: 'endpoint with a path', operation: 'ExecuteStatement', body: '{"Statement":"SELECT * FROM \\"t\\""}', endpoint: 'http://localhost:4566/dynamo' },
  { name: 'secret with spaces and symbols', operation: 'ListTables', body: '{}', secretAccessKey: ' a+b/c=d ' },
  { name: 'a later date', operation: 'ListTables', body: '{}', epochSeconds: Date.UTC(2031, 0, 2, 3, 4, 5) / 1000 },
];

function ours(requests) {
  const run = spawnSync(tool, [], { input: requests.map((r) => JSON.stringify(r)).join('\n') + '\n', encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim().split('\n').map((line) => JSON.parse(line));
}

function theirs(request, sent) {
  const url = new URL(request.endpoint);
  const headers = {};
  for (const [name, value] of sent) if (name !== 'Authorization') headers[name] = value;
  const signed = aws4.sign(
    { method: 'POST', host: url.host, path: url.pathname, service: 'dynamodb', region: request.region, body: request.body, headers },
    { accessKeyId: request.accessKeyId, secretAccessKey: request.secretAccessKey, sessionToken: request.sessionToken },
  );
  return signed.headers.Authorization;
}

test('signatures match aws4 on fixed inputs', () => {
  assert.ok(tool, 'OSTREL_DYNAMODB_SIGN is not set');
  const requests = cases.map((c) => ({ ...base, ...c }));
  const sent = ours(requests);
  requests.forEach((request, i) => {
    const authorization = sent[i].find(([name]) => name === 'Authorization')[1];
    assert.equal(authorization, theirs(request, sent[i]), request.name);
    const names = sent[i].map(([name]) => name.toLowerCase()).filter((n) => n !== 'authorization').sort();
    assert.match(authorization, new RegExp(`SignedHeaders=${names.join(';')},`), request.name);
  });
});
