// MongoDB console queries on a host name whose DNS answer rotates, as a load
// balancer's does: each lookup gives the next of three loopback addresses.
// The test runs itself again in a private network and mount namespace, with
// its own resolver on 127.0.0.1:53 (put in place by a bind mount of
// /etc/resolv.conf, seen by nothing outside) and the MongoDB stand-in
// listening on every loopback address; the harness connects by the name.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { Harness } from './client.mjs';

const NAME = 'rotating.test';
const ADDRESSES = ['127.0.0.2', '127.0.0.3', '127.0.0.4'];
const inside = process.env.OSTREL_PRIVATE_NETWORK === '1';

// The DNS answer to one query: the next address for an A query of NAME, no
// records for its other types, and no such name for any other.
function answer(query, next) {
  let end = 12;
  while (query[end] !== 0) end += query[end] + 1;
  const labels = [];
  for (let at = 12; at < end; at += query[at] + 1) labels.push(query.subarray(at + 1, at + 1 + query[at]).toString());
  const type = query.readUInt16BE(end + 1);
  const question = query.subarray(12, end + 5);
  const ours = labels.join('.').toLowerCase() === NAME;
  const header = Buffer.alloc(12);
  query.copy(header, 0, 0, 2);
  header.writeUInt16BE(0x8180 | (ours ? 0 : 3), 2);
  header.writeUInt16BE(1, 4);
  if (!ours || type !== 1) return Buffer.concat([header, question]);
  header.writeUInt16BE(1, 6);
  const record = Buffer.from([0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, ...next().split('.').map(Number)]);
  return Buffer.concat([header, question, record]);
}

async function startResolver() {
  const socket = createSocket('udp4');
  let lookups = 0;
  const next = () => ADDRESSES[lookups++ % ADDRESSES.length];
  socket.on('message', (query, peer) => socket.send(answer(query, next), peer.port, peer.address));
  await new Promise((done) => socket.bind(53, '127.0.0.1', done));
  return { socket, lookups: () => lookups };
}

async function startStandIn(dir) {
  writeFileSync(join(dir, 'password'), 'rotating-secret\n', { mode: 0o600 });
  const server = spawn(process.execPath, [
    resolve(import.meta.dirname, '../servers/mongo/server.mjs'),
    '--port', '27017', '--user', 'rotor', '--password-file', join(dir, 'password'), '--listen', '0.0.0.0',
  ], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: server.stdout });
  await new Promise((ready, failed) => {
    lines.on('line', (line) => line.startsWith('listening on') && ready());
    server.on('exit', (code) => failed(new Error(`the MongoDB stand-in ended with ${code}`)));
  });
  return server;
}

if (!inside) {
  test('MongoDB console queries on a name whose answers rotate (in a private network)', () => {
    // As root the namespaces need no user namespace; otherwise one maps us to root in it.
    const asRoot = process.getuid?.() === 0;
    // Without the runner's own context the run inside is a test run of its
    // own, whose failure is its exit status.
    const { NODE_TEST_CONTEXT: _runnerContext, ...env } = process.env;
    const run = spawnSync('unshare', [...(asRoot ? [] : ['--map-root-user']), '--net', '--mount', '--',
      process.execPath, '--test', fileURLToPath(import.meta.url)], {
      env: { ...env, OSTREL_PRIVATE_NETWORK: '1' }, stdio: 'inherit',
    });
    assert.equal(run.error, undefined, String(run.error));
    assert.equal(run.status, 0, 'the run in the private network failed (its report is above)');
  });
} else {
  test('every console query runs although each lookup answers another address', async () => {
    execFileSync('ip', ['link', 'set', 'lo', 'up']);
    const dir = mkdtempSync(join(tmpdir(), 'ostrel-rotating-'));
    writeFileSync(join(dir, 'resolv.conf'), 'nameserver 127.0.0.1\noptions timeout:1 attempts:2\n');
    writeFileSync(join(dir, 'nsswitch.conf'), 'hosts: files dns\n');
    execFileSync('mount', ['--bind', join(dir, 'resolv.conf'), '/etc/resolv.conf']);
    execFileSync('mount', ['--bind', join(dir, 'nsswitch.conf'), '/etc/nsswitch.conf']);
    const resolver = await startResolver();
    const server = await startStandIn(dir);
    const harness = new Harness();
    try {
      const config = {
        id: 'rot', name: 'rotating', driver: 'mongodb', host: NAME, port: 27017,
        username: 'rotor', password: 'rotating-secret', database: 'shop', connectionString: '',
      };
      assert.equal(await harness.call('test_connection', { config }), 'Connection successful');
      assert.equal(await harness.call('connect', { config }), 'rot');
      const on = (args) => ({ connectionId: 'rot', database: 'shop', ...args });
      assert.equal(await harness.call('insert_row', on({ table: 'items', data: { _id: 1, name: 'a' } })), null);
      for (let round = 0; round < 4; round++) {
        const before = resolver.lookups();
        // A fresh connection each round: its free queries open clients of their own.
        if (round > 0) assert.equal(await harness.call('connect', { config }), 'rot');
        const found = await harness.call('execute_query', on({ query: '{"find": "items"}' }));
        assert.deepEqual(found.rows, [[1, 'a']], `round ${round}`);
        assert.ok(resolver.lookups() > before, 'the console query looked the name up');
      }
      await harness.close();
    } finally {
      harness.child.kill();
      server.kill();
      resolver.socket.close();
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
