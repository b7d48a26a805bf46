// The memory a large DynamoDB page holds: get_rows through ostrel_harness of
// one Scan page of 1000 items that answers tens of MiB, from the scripted
// stand-in (tests/servers/dynamodb_fake.py), which DynamoDB Local cannot be
// (it pages at 1 MB). Prints the answer's size, the harness's resident peak
// over its resident memory before the page, and their ratio (aim <= 2).
// Uses OSTREL_TEST_DYNAMODB_FAKE_ENDPOINT when set; otherwise starts the
// stand-in on a free loopback port for the run. Prints figures only.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { LineHarness } from '../lib/harness.mjs';

const sizes = (process.env.PEAK_MIB ?? '25,100').split(',').map(Number);
const MiB = 1024 * 1024;

function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function standIn() {
  if (process.env.OSTREL_TEST_DYNAMODB_FAKE_ENDPOINT) return { endpoint: process.env.OSTREL_TEST_DYNAMODB_FAKE_ENDPOINT };
  const port = await freePort();
  const script = new URL('../../tests/servers/dynamodb_fake.py', import.meta.url).pathname;
  const child = spawn('python3', [script, String(port)], { stdio: 'ignore' });
  const endpoint = `http://127.0.0.1:${port}`;
  for (let i = 0; i < 100; i++) {
    try {
      await fetch(`${endpoint}/last/none`);
      return { endpoint, stop: () => child.kill() };
    } catch {
      await sleep(100);
    }
  }
  child.kill();
  throw new Error('the DynamoDB stand-in did not start');
}

// The Scan answer's size in bytes, as the stand-in sends it.
async function answerBytes(endpoint, table) {
  const reply = await fetch(`${endpoint}/`, {
    method: 'POST', body: JSON.stringify({ TableName: table, Limit: 1000 }),
    headers: { 'Content-Type': 'application/x-amz-json-1.0', 'X-Amz-Target': 'DynamoDB_20120810.Scan' },
  });
  return (await reply.arrayBuffer()).byteLength;
}

// A fresh harness per page, connected and warmed up on a small page: what a
// large page leaves allocated would hide the next one's peak.
async function pagePeak(endpoint, table) {
  const harness = new LineHarness();
  try {
    await harness.call('connect', { config: {
      id: 'peak', name: 'peak', driver: 'dynamodb', host: endpoint, port: 0,
      username: 'peak', password: 'peak-secret', database: 'us-east-1',
    } });
    const args = { connectionId: 'peak', database: 'default', limit: 1000, offset: 0, filters: [] };
    await harness.bytes('get_rows', { ...args, table: 'large-1' });
    const baseline = harness.currentRssBytes();
    harness.resetPeakRss();
    const reply = await harness.bytes('get_rows', { ...args, table });
    return { reply, peak: harness.peakRssBytes() - baseline };
  } finally {
    await harness.close();
  }
}

const { endpoint, stop } = await standIn();
try {
  console.log('DynamoDB Scan page of 1000 items through get_rows, resident peak over the memory before it:');
  await answerBytes(endpoint, 'large-1');
  for (const size of sizes) {
    const table = `large-${size}`;
    const answer = await answerBytes(endpoint, table);  // the stand-in builds the page once
    const { reply, peak } = await pagePeak(endpoint, table);
    console.log(`  answer ${(answer / MiB).toFixed(1)} MiB   reply ${(reply / MiB).toFixed(1)} MiB   ` +
      `peak +${(peak / MiB).toFixed(1)} MiB   ratio to the answer ${(peak / answer).toFixed(2)}   (aim <= 2)`);
  }
} finally {
  stop?.();
}
