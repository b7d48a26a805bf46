// A 100-item page of a DynamoDB Local table through ostrel_harness
// (get_rows: the Scan, then the DescribeTable for the key flags), its reply
// read by byte count as curl's goes to /dev/null, against aws4-signed
// requests sent by curl over one kept-alive connection: the Scan alone, and
// the Scan then the DescribeTable as the page sends them. Ratios of the
// median latencies; the second shows how much of the first is the server's
// second request. Prints figures only; nothing is asserted.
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

// The harness connected and warmed up; `page(count, warmUp)` answers the
// latency of each of `count` pages after `warmUp` more, in milliseconds.
async function harnessPages() {
  const harness = new LineHarness();
  await harness.call('connect', { config: {
    id: 'bench', name: 'bench', driver: 'dynamodb', host: endpoint.origin, port: 0,
    username: credentials.accessKeyId, password: credentials.secretAccessKey, database: 'us-east-1',
  } });
  const args = { connectionId: 'bench', database: 'default', table, limit: 100, offset: 0, filters: [] };
  const check = await harness.call('get_rows', args);
  if (check.rows.length !== 100 || check.columns.length !== 8) throw new Error('unexpected page shape');
  for (let i = 0; i < 20; i++) await harness.bytes('get_rows', args);
  const page = async (count, warmUp) => {
    for (let i = 0; i < warmUp; i++) await harness.bytes('get_rows', args);
    const samples = [];
    for (let i = 0; i < count; i++) {
      const started = process.hrtime.bigint();
      await harness.bytes('get_rows', args);
      samples.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    return samples;
  };
  return { page, close: () => harness.close() };
}

// One curl process sending each of `operations` in turn, `count` times over
// after `warmUp` rounds, on a kept-alive connection; its own times for each
// round, in milliseconds.
function curlRounds(operations, count, warmUp) {
  const transfer = (operation) => {
    const body = JSON.stringify({ TableName: table, ...(operation === 'Scan' ? { Limit: 100 } : {}) });
    const request = signed(operation, body);
    const bodyFile = join(work, `${operation}.json`);
    writeFileSync(bodyFile, body);
    return [
      `url = "${endpoint.origin}/"`, 'request = "POST"', `data-binary = "@${bodyFile}"`, 'output = "/dev/null"',
      'write-out = "%{time_total}\\n"',
      ...Object.entries(request.headers).map(([name, value]) => `header = "${name}: ${value}"`),
    ].join('\n');
  };
  const round = operations.map(transfer).join('\nnext\n');
  const config = join(work, 'curl.conf');
  writeFileSync(config, Array.from({ length: count + warmUp }, () => round).join('\nnext\n') + '\n');
  const run = spawnSync('curl', ['-s', '-K', config], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`curl failed: ${run.stderr}`);
  const times = run.stdout.trim().split('\n').map((s) => Number(s) * 1000);
  const rounds = [];
  for (let i = 0; i < times.length; i += operations.length)
    rounds.push(times.slice(i, i + operations.length).reduce((sum, t) => sum + t, 0));
  return rounds.slice(warmUp);
}

// The three sides in turn, a block of pages each after a few not counted,
// so that a machine whose speed drifts slows all three alike.
await setUp();
const block = 50;
const harness = await harnessPages();
const samples = { ours: [], scan: [], both: [] };
for (let done = 0; done < runs; done += block) {
  const count = Math.min(block, runs - done);
  samples.ours.push(...(await harness.page(count, 5)));
  samples.scan.push(...curlRounds(['Scan'], count, 5));
  samples.both.push(...curlRounds(['Scan', 'DescribeTable'], count, 5));
}
await harness.close();
const [ours, scan, both] = [samples.ours, samples.scan, samples.both].map(median);
console.log('DynamoDB Local, 100-item page of an 8-attribute table, sides in turn:');
console.log(`  harness get_rows median          ${ours.toFixed(2)} ms   (Scan + DescribeTable)`);
console.log(`  aws4 + curl Scan median          ${scan.toFixed(2)} ms`);
console.log(`  aws4 + curl Scan + DescribeTable ${both.toFixed(2)} ms   (the page's two requests)`);
console.log(`  ratio to the Scan                ${(ours / scan).toFixed(2)}   (aim <= 1.5)`);
console.log(`  ratio to Scan + DescribeTable    ${(ours / both).toFixed(2)}   (same requests as the page)`);
