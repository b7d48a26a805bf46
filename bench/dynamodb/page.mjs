// A 100-item page of a DynamoDB Local table through ostrel_harness
// (get_rows: the Scan, then the DescribeTable for the key flags) against the
// same Scan signed by aws4 and sent by curl over one kept-alive connection:
// ratio of the median latencies. Prints figures only; nothing is asserted.
// run.sh beside this file sets the environment up.
import { spawnSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { LineHarness } from '../lib/harness.mjs';

const require = createRequire(new URL('../../tests/dynamodb/package.json', import.meta.url));
const aws4 = require('aws4');

const endpoint = new URL(process.env.OSTREL_TEST_DYNAMODB_ENDPOINT);
const work = process.env.BENCH_WORK;
const runs = Number(process.env.PAGE_RUNS ?? 300);
const credentials = { accessKeyId: `bench${process.pid}`, secretAccessKey: 'bench-secret' };
const table = 'bench_items';

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function signed(operation, body) {
  return aws4.sign(
    {
      method: 'POST', host: endpoint.host, path: '/', service: 'dynamodb', region: 'us-east-1', body,
      headers: { 'Content-Type': 'application/x-amz-json-1.0', 'X-Amz-Target': `DynamoDB_20120810.${operation}` },
    },
    credentials,
  );
}

async function call(operation, payload) {
  const body = JSON.stringify(payload);
  const request = signed(operation, body);
  const reply = await fetch(endpoint.origin + '/', { method: 'POST', headers: request.headers, body });
  const text = await reply.text();
  if (!reply.ok) throw new Error(`${operation}: ${text}`);
  return JSON.parse(text);
}

async function setUp() {
  await call('CreateTable', {
    TableName: table, BillingMode: 'PAY_PER_REQUEST',
    AttributeDefinitions: [{ AttributeName: 'id', AttributeType: 'N' }],
    KeySchema: [{ AttributeName: 'id', KeyType: 'HASH' }],
  });
  for (let start = 1; start <= 1000; start += 25) {
    const requests = [];
    for (let id = start; id < start + 25; id++) {
      requests.push({ PutRequest: { Item: {
        id: { N: String(id) }, name: { S: `name-${id}` }, score: { N: String(id * 1.5) },
        created: { S: new Date(Date.UTC(2024, 0, 1, 0, 0, id)).toISOString() }, flag: { BOOL: id % 2 === 0 },
        amount: { N: ((id % 10000) / 100).toFixed(2) }, note: { S: 'x'.repeat(20) },
        tags: { L: [{ S: 'a' }, { N: String(id) }] },
      } } });
    }
    await call('BatchWriteItem', { RequestItems: { [table]: requests } });
  }
}

async function harnessLatency() {
  const harness = new LineHarness();
  await harness.call('connect', { config: {
    id: 'bench', name: 'bench', driver: 'dynamodb', host: endpoint.origin, port: 0,
    username: credentials.accessKeyId, password: credentials.secretAccessKey, database: 'us-east-1',
  } });
  const args = { connectionId: 'bench', database: 'default', table, limit: 100, offset: 0, filters: [] };
  const check = await harness.call('get_rows', args);
  if (check.rows.length !== 100 || check.columns.length !== 8) throw new Error('unexpected page shape');
  for (let i = 0; i < 20; i++) await harness.line('get_rows', args);
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const started = process.hrtime.bigint();
    await harness.line('get_rows', args);
    samples.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  await harness.close();
  return median(samples);
}

// One curl process sending the signed Scan `runs` times on a kept-alive
// connection; its own per-transfer times, in milliseconds.
function curlLatency() {
  const body = JSON.stringify({ TableName: table, Limit: 100 });
  const request = signed('Scan', body);
  const bodyFile = join(work, 'scan.json');
  writeFileSync(bodyFile, body);
  const transfer = [
    `url = "${endpoint.origin}/"`, 'request = "POST"', `data-binary = "@${bodyFile}"`, 'output = "/dev/null"',
    'write-out = "%{time_total}\\n"',
    ...Object.entries(request.headers).map(([name, value]) => `header = "${name}: ${value}"`),
  ].join('\n');
  const config = join(work, 'curl.conf');
  writeFileSync(config, Array.from({ length: runs + 20 }, () => transfer).join('\nnext\n') + '\n');
  const run = spawnSync('curl', ['-s', '-K', config], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`curl failed: ${run.stderr}`);
  return median(run.stdout.trim().split('\n').slice(20).map((s) => Number(s) * 1000));
}

await setUp();
const ours = await harnessLatency();
const bare = curlLatency();
console.log('DynamoDB Local, 100-item page of an 8-attribute table:');
console.log(`  harness get_rows median   ${ours.toFixed(2)} ms   (Scan + DescribeTable)`);
console.log(`  aws4 + curl Scan median   ${bare.toFixed(2)} ms`);
console.log(`  ratio                     ${(ours / bare).toFixed(2)}   (aim <= 1.5)`);
