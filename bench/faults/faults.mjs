// The harness's resident memory while streams of pages, edits and free
// queries run on PostgreSQL and MariaDB, first with no faults, then through
// rounds of faults: each server killed mid-work and started again, a proxy
// that stops passing bytes for a while, and every socket cut. Memory a
// failed operation keeps shows as a step after each round that never comes
// back; a sound run levels off. Prints figures only.
import { execFileSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import net from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { LineHarness } from '../lib/harness.mjs';

const streams = Number(process.env.STREAMS ?? 24);
const rounds = Number(process.env.ROUNDS ?? 4);
const phaseMs = Number(process.env.PHASE_MS ?? 8000);
const pauseMs = 3000;
const serversSh = process.env.OSTREL_SERVERS_SH;
const stateDir = process.env.OSTREL_FAULT_STATE;
const namespace = `ost_faults_${process.pid}`;
const mib = (bytes) => (bytes / (1024 * 1024)).toFixed(1);

// Forwards to one server; can hold every byte back for a while, or cut
// every connection it carries.
class Proxy {
  constructor(port) {
    this.target = port;
    this.pairs = new Set();
    this.held = false;
    this.server = net.createServer((client) => this.#carry(client));
  }
  listen() {
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(this.server.address().port)));
  }
  #carry(client) {
    const upstream = net.connect(this.target, '127.0.0.1');
    const pair = { client, upstream };
    this.pairs.add(pair);
    const end = () => {
      client.destroy();
      upstream.destroy();
      this.pairs.delete(pair);
    };
    for (const [from, to] of [
      [client, upstream],
      [upstream, client],
    ]) {
      from.on('data', (chunk) => to.write(chunk));
      from.on('error', end);
      from.on('close', end);
    }
    if (this.held) this.#hold(pair);
  }
  #hold({ client, upstream }) {
    client.pause();
    upstream.pause();
  }
  pause() {
    this.held = true;
    for (const pair of this.pairs) this.#hold(pair);
  }
  resume() {
    this.held = false;
    for (const { client, upstream } of this.pairs) {
      client.resume();
      upstream.resume();
    }
  }
  cut() {
    for (const { client, upstream } of [...this.pairs]) {
      client.resetAndDestroy();
      upstream.destroy();
    }
  }
  close() {
    this.cut();
    this.server.close();
  }
}

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run bench/faults/run.sh)`);
  return value;
};

const engines = [
  {
    name: 'pg',
    driver: 'postgres',
    prefix: 'PG',
    sslMode: 'require',
    create: `CREATE SCHEMA ${namespace}`,
    sleep: 'SELECT pg_sleep(1)',
  },
  {
    name: 'mariadb',
    driver: 'mariadb',
    prefix: 'MARIADB',
    sslMode: 'required',
    create: `CREATE DATABASE ${namespace}`,
    sleep: 'SELECT SLEEP(1)',
  },
];

async function call(harness, cmd, args) {
  const reply = JSON.parse(await harness.line(cmd, args));
  if (!reply.ok) throw new Error(`${cmd}: ${reply.error}`);
  return reply.value;
}

async function prepare(harness, engine) {
  engine.proxy = new Proxy(Number(env(`OSTREL_TEST_${engine.prefix}_PORT`)));
  const port = await engine.proxy.listen();
  const config = {
    id: engine.name,
    name: engine.name,
    driver: engine.driver,
    host: '127.0.0.1',
    port,
    username: env(`OSTREL_TEST_${engine.prefix}_USER`),
    password: env(`OSTREL_TEST_${engine.prefix}_PASSWORD`),
    sslMode: engine.sslMode,
  };
  await call(harness, 'connect', { config }).catch((error) => {
    throw new Error(`${engine.name}: ${error.message}`);
  });
  await call(harness, 'execute_query', { connectionId: engine.name, query: engine.create });
  const on = { connectionId: engine.name, database: namespace };
  await call(harness, 'execute_query', {
    ...on,
    query: 'CREATE TABLE items (id INTEGER NOT NULL PRIMARY KEY, name VARCHAR(40) NOT NULL, n INTEGER)',
  });
  const values = Array.from({ length: 200 }, (_, i) => `(${i + 1}, 'item ${i + 1}', 0)`).join(', ');
  await call(harness, 'execute_query', { ...on, query: `INSERT INTO items VALUES ${values}` });
  engine.on = on;
}

// One stream: a page, an edit and a free query in turn, until told to stop.
// Failures are expected while faults run; they are only counted.
async function stream(harness, engine, number, running, counts) {
  for (let step = 0; running.on; step += 1) {
    const id = ((number * 7 + step) % 200) + 1;
    const requests = [
      ['get_rows', { ...engine.on, table: 'items', limit: 100, offset: (step % 2) * 100 }],
      ['update_row', { ...engine.on, table: 'items', primaryKey: { id }, data: { n: step } }],
      ['execute_query', { ...engine.on, query: step % 5 === 0 ? engine.sleep : 'SELECT * FROM items LIMIT 50' }],
    ];
    const [cmd, args] = requests[step % requests.length];
    const reply = JSON.parse(await harness.line(cmd, args));
    counts[reply.ok ? 'ok' : 'failed'] += 1;
    if (!reply.ok) counts.texts.set(reply.error, (counts.texts.get(reply.error) ?? 0) + 1);
  }
}

async function server(action, engine) {
  execFileSync(serversSh, [action, engine.name, `${stateDir}/${engine.name}`], { stdio: 'ignore' });
}

async function faultRound() {
  for (const engine of engines) {
    await server('crash', engine);
    await sleep(1000);
    await server('revive', engine);
    await sleep(1000);
  }
  for (const engine of engines) engine.proxy.pause();
  await sleep(pauseMs);
  for (const engine of engines) engine.proxy.cut();
  for (const engine of engines) engine.proxy.resume();
  await sleep(500);
  for (const engine of engines) engine.proxy.cut();
}

async function main() {
  const harness = new LineHarness();
  for (const engine of engines) await prepare(harness, engine);
  const running = { on: true };
  const counts = { ok: 0, failed: 0, texts: new Map() };
  const all = [];
  for (let i = 0; i < streams; i += 1) all.push(stream(harness, engines[i % engines.length], i, running, counts));
  const proc = `/proc/${harness.child.pid}`;
  const rss = () =>
    `${mib(harness.currentRssBytes())} MiB, ${readdirSync(`${proc}/task`).length} threads, ` +
    `${readdirSync(`${proc}/fd`).length} descriptors`;

  console.log(`streams: ${streams}, rounds of faults: ${rounds}, ${phaseMs} ms of load after each`);
  await sleep(phaseMs);
  console.log(`resident after warm-up: ${rss()}`);
  await sleep(phaseMs);
  const clean = harness.currentRssBytes();
  console.log(`resident after as long again without faults: ${rss()}`);
  for (let round = 1; round <= rounds; round += 1) {
    await faultRound();
    await sleep(phaseMs);
    console.log(`resident after fault round ${round}: ${rss()}`);
  }
  await sleep(phaseMs);
  const grown = mib(harness.currentRssBytes() - clean);
  console.log(`resident at the end: ${rss()} (${grown} MiB over the clean run)`);
  running.on = false;
  await Promise.all(all);
  console.log(`requests answered ok: ${counts.ok}, failed: ${counts.failed}; the commonest failures:`);
  const commonest = [...counts.texts].sort((a, b) => b[1] - a[1]).slice(0, 6);
  for (const [text, count] of commonest) console.log(`  ${count} x ${text.slice(0, 140)}`);
  for (const engine of engines) engine.proxy.close();
  await harness.close();
}

await main();
