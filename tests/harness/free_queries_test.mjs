// Free queries that wait on their server for good, through the built
// ostrel_harness against the servers tests/servers.sh starts: `disconnect`,
// or a `connect` that replaces the connection, ends them (each server's own
// client shows the session gone), and however many block, the other
// commands still answer.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { Harness } from './client.mjs';

const closedText = 'Database error: the connection was closed while the query was running';
const tooManyText =
  'Database error: too many queries are running at once (256): wait until one ends, or disconnect to end them';

function env(prefix, name) {
  const value = process.env[`OSTREL_TEST_${prefix}_${name}`];
  assert.ok(value, `OSTREL_TEST_${prefix}_${name} is not set: start tests/servers.sh and source its env file`);
  return value;
}

function serverConfig(id, prefix, driver, extra = {}) {
  return {
    id, name: id, driver, host: env(prefix, 'HOST'), port: Number(env(prefix, 'PORT')),
    username: env(prefix, 'USER'), password: env(prefix, 'PASSWORD'), ...extra,
  };
}

// What each server's own client lists of the sessions running `marker`.
const peers = {
  postgres: (marker) => execFileSync('psql', [
    '-X', '-At', '-h', env('PG', 'HOST'), '-p', env('PG', 'PORT'), '-U', env('PG', 'USER'), '-d', 'postgres', '-c',
    `SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%${marker}%' AND pid <> pg_backend_pid()`,
  ], { env: { ...process.env, PGPASSWORD: env('PG', 'PASSWORD'), PGSSLMODE: 'require' }, encoding: 'utf8' }).trim(),
  mariadb: (marker) => execFileSync('mariadb', [
    '-N', '-B', '-h', env('MARIADB', 'HOST'), '-P', env('MARIADB', 'PORT'), '-u', env('MARIADB', 'USER'),
    `-p${env('MARIADB', 'PASSWORD')}`, '-e',
    `SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%${marker}%' AND id <> connection_id()`,
  ], { encoding: 'utf8' }).trim(),
  redis: (marker) => {
    const list = execFileSync('redis-cli', [
      '--no-auth-warning', '-h', env('REDIS', 'HOST'), '-p', env('REDIS', 'PORT'), '--user', env('REDIS', 'USER'),
      '--pass', env('REDIS', 'PASSWORD'), 'CLIENT', 'LIST',
    ], { encoding: 'utf8' });
    return String(list.split('\n').filter((line) => line.includes('cmd=blpop') && line.includes(`db=${marker}`)).length);
  },
};

// Polls `probe` until it answers `wanted`, for up to 20 s; answers what it saw last.
async function settle(probe, wanted) {
  let seen = probe();
  for (let i = 0; i < 200 && seen !== wanted; i++) {
    await sleep(100);
    seen = probe();
  }
  return seen;
}

const marker = `ost_wait_${process.pid}`;
const engines = [
  { name: 'postgres', config: () => serverConfig('wait-pg', 'PG', 'postgres', { sslMode: 'require' }),
    query: `SELECT pg_sleep(600) AS ${marker}`, marker },
  { name: 'mariadb', config: () => serverConfig('wait-maria', 'MARIADB', 'mariadb', { sslMode: 'required' }),
    query: `SELECT SLEEP(600) AS ${marker}`, marker },
  { name: 'redis', config: () => serverConfig('wait-redis', 'REDIS', 'redis'),
    query: `BLPOP ${marker} 0`, database: '3', marker: '3' },
];

// What closes a connection: its disconnect, or a connect under its id, which
// puts a new driver in the old one's place.
const ends = {
  disconnect: async (harness, config) => assert.equal(await harness.call('disconnect', { connectionId: config.id }), null),
  'a second connect': async (harness, config) => assert.equal(await harness.call('connect', { config }), config.id),
};

for (const engine of engines) {
  for (const [endName, end] of Object.entries(ends)) {
    test(`${endName} ends a waiting free query on ${engine.name}`, async () => {
      const harness = new Harness();
      try {
        const config = engine.config();
        await harness.call('connect', { config });
        const waiting = harness.reply('execute_query', { connectionId: config.id, query: engine.query, database: engine.database });
        assert.equal(await settle(() => peers[engine.name](engine.marker), '1'), '1', 'the query never reached the server');
        await end(harness, config);
        const reply = await waiting;
        assert.equal(reply.ok, false);
        assert.equal(reply.error, closedText);
        assert.equal(await settle(() => peers[engine.name](engine.marker), '0'), '0', 'the server still runs the query');
      } finally {
        await harness.close();
      }
    });
  }
}

test('free queries that block take at most their share of the workers', async () => {
  const harness = new Harness();
  try {
    const config = serverConfig('many-redis', 'REDIS', 'redis');
    await harness.call('connect', { config });
    // More than all the workers there are: without a share the last ones, and
    // every later command, would wait for a worker for good.
    const blocked = Array.from({ length: 600 }, () =>
      harness.reply('execute_query', { connectionId: config.id, query: `BLPOP ${marker} 0`, database: '3' }));
    assert.equal(await settle(() => peers.redis('3'), '256'), '256');
    assert.equal(typeof (await harness.call('ping_connection', { connectionId: config.id })), 'number');
    assert.deepEqual(await harness.call('list_databases', { connectionId: config.id }).then((names) => names.length > 0), true);
    assert.equal(await harness.call('disconnect', { connectionId: config.id }), null);
    const replies = await Promise.all(blocked);
    const count = (text) => replies.filter((reply) => !reply.ok && reply.error === text).length;
    assert.deepEqual({ closed: count(closedText), refused: count(tooManyText) }, { closed: 256, refused: 344 });
    assert.equal(await settle(() => peers.redis('3'), '0'), '0');
  } finally {
    await harness.close();
  }
});

// A proxy in front of a server that passes every request on but those that
// hold `marker`: to the client, a server that stopped answering them.
async function swallowingProxy(host, port, marker) {
  const proxy = { swallowed: 0, sockets: new Set() };
  proxy.server = createServer((client) => {
    const upstream = createConnection({ host, port });
    for (const socket of [client, upstream]) {
      proxy.sockets.add(socket);
      socket.on('error', () => {});
      socket.on('close', () => proxy.sockets.delete(socket));
    }
    client.on('data', (chunk) => {
      if (chunk.includes(marker)) proxy.swallowed += 1;
      else upstream.write(chunk);
    });
    upstream.pipe(client);
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  });
  await new Promise((resolve) => proxy.server.listen(0, '127.0.0.1', resolve));
  proxy.port = proxy.server.address().port;
  proxy.close = () => {
    for (const socket of proxy.sockets) socket.destroy();
    proxy.server.close();
  };
  return proxy;
}

test('disconnect ends MongoDB free queries on a server that stopped answering, and frees their seats', async () => {
  // The collection's name marks the requests that never get an answer.
  const stalled = `ost_stalled_${process.pid}`;
  const proxy = await swallowingProxy(env('MONGO', 'HOST'), Number(env('MONGO', 'PORT')), stalled);
  const dir = mkdtempSync(join(tmpdir(), 'ostrel-seats-'));
  const harness = new Harness();
  try {
    const mongo = {
      ...serverConfig('seats-mongo', 'MONGO', 'mongodb'), host: '127.0.0.1', port: proxy.port, database: `ost_seats_${process.pid}`,
    };
    const sqlite = { id: 'seats-sqlite', name: 'seats-sqlite', driver: 'sqlite', host: '', port: 0, username: '', password: '',
      filePath: join(dir, 'seats.db') };
    await harness.call('connect', { config: mongo });
    await harness.call('connect', { config: sqlite });
    const select = () => harness.reply('execute_query', { connectionId: sqlite.id, query: 'SELECT 1' });
    const blocked = Array.from({ length: 256 }, () =>
      harness.reply('execute_query', { connectionId: mongo.id, query: JSON.stringify({ find: stalled }) }));
    assert.equal(await settle(() => proxy.swallowed, 256), 256, 'the finds never reached the server');
    assert.deepEqual(await select().then((reply) => reply.error), tooManyText);
    assert.equal(await harness.call('disconnect', { connectionId: mongo.id }), null);
    const replies = await Promise.all(blocked);
    assert.deepEqual(replies.filter((reply) => reply.error !== closedText), []);
    assert.equal((await select()).ok, true);
  } finally {
    await harness.close();
    proxy.close();
    rmSync(dir, { recursive: true, force: true });
  }
});
