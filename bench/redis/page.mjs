// get_rows of 100 string keys through the harness vs a raw client that
// pipelines the same commands on one kept-open connection; medians and their
// ratio (aim at most 10).
import { connect } from 'node:net';
import { Harness } from '../../tests/harness/client.mjs';

const ROUNDS = 300;
const WARMUP = 30;
const DATABASE = 3;
const env = (name) => process.env[`OSTREL_TEST_REDIS_${name}`];
const config = {
  id: 'bench-redis', name: 'bench', driver: 'redis', host: '127.0.0.1', port: Number(env('PORT')),
  username: env('USER'), password: env('PASSWORD'),
};

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const encode = (args) =>
  `*${args.length}\r\n` + args.map((a) => `$${Buffer.byteLength(a)}\r\n${a}\r\n`).join('');

// Reads whole replies off the socket: enough of the protocol for what the
// commands here answer (statuses, errors, integers, bulk strings, arrays).
class RawClient {
  constructor(socket) {
    this.socket = socket;
    this.buffer = Buffer.alloc(0);
    this.waiting = null;
    socket.on('data', (chunk) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      this.#drain();
    });
  }
  static open(port) {
    return new Promise((resolve, reject) => {
      const socket = connect({ host: '127.0.0.1', port, noDelay: true }, () => resolve(new RawClient(socket)));
      socket.on('error', reject);
    });
  }
  // Sends every command at once; resolves with the replies in order.
  send(commands) {
    return new Promise((resolve) => {
      this.waiting = { count: commands.length, replies: [], resolve };
      this.socket.write(commands.map(encode).join(''));
    });
  }
  #drain() {
    while (this.waiting) {
      const parsed = this.#parse(0);
      if (!parsed) return;
      this.buffer = this.buffer.subarray(parsed.end);
      this.waiting.replies.push(parsed.value);
      if (this.waiting.replies.length === this.waiting.count) {
        const { resolve, replies } = this.waiting;
        this.waiting = null;
        resolve(replies);
      }
    }
  }
  #parse(at) {
    const lineEnd = this.buffer.indexOf('\r\n', at);
    if (lineEnd < 0) return null;
    const head = String.fromCharCode(this.buffer[at]);
    const line = this.buffer.toString('utf8', at + 1, lineEnd);
    const next = lineEnd + 2;
    if (head === '+' || head === '-') return { value: line, end: next };
    if (head === ':') return { value: Number(line), end: next };
    if (head === '$') {
      const size = Number(line);
      if (size < 0) return { value: null, end: next };
      if (this.buffer.length < next + size + 2) return null;
      return { value: this.buffer.toString('utf8', next, next + size), end: next + size + 2 };
    }
    if (head === '*') {
      const items = [];
      let end = next;
      for (let i = 0; i < Number(line); i++) {
        const item = this.#parse(end);
        if (!item) return null;
        items.push(item.value);
        end = item.end;
      }
      return { value: items, end };
    }
    throw new Error(`unexpected reply byte ${head}`);
  }
}

const raw = await RawClient.open(config.port);
const [auth] = await raw.send([['AUTH', config.username, config.password], ['SELECT', String(DATABASE)], ['FLUSHDB']]);
if (auth !== 'OK') throw new Error(`AUTH: ${auth}`);
const keys = Array.from({ length: 100 }, (_, i) => `bench:${String(i + 1).padStart(3, '0')}`);
await raw.send(keys.map((key, i) => ['SET', key, `value-${i + 1}`]));

const harness = new Harness();
await harness.call('connect', { config });
const harnessTimes = [];
for (let i = 0; i < WARMUP + ROUNDS; i++) {
  const started = process.hrtime.bigint();
  const page = await harness.call('get_rows', {
    connectionId: config.id, database: String(DATABASE), table: 'string', limit: 100, offset: 0, filters: [],
  });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (page.rows.length !== 100) throw new Error(`expected 100 rows, got ${page.rows.length}`);
  if (i >= WARMUP) harnessTimes.push(ms);
}
await harness.close();

const rawTimes = [];
for (let i = 0; i < WARMUP + ROUNDS; i++) {
  const started = process.hrtime.bigint();
  const [scan] = await raw.send([['SCAN', '0', 'MATCH', '*', 'COUNT', '200', 'TYPE', 'string']]);
  const found = [...scan[1]].sort();
  const replies = await raw.send(found.flatMap((key) => [['GET', key], ['TTL', key]]));
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (replies.length !== 200) throw new Error(`expected 200 replies, got ${replies.length}`);
  if (i >= WARMUP) rawTimes.push(ms);
}
await raw.send([['FLUSHDB']]);
raw.socket.end();

const h = median(harnessTimes);
const r = median(rawTimes);
console.log(`one page of 100 string keys, median of ${ROUNDS} rounds`);
console.log(`  harness get_rows (fresh connection, SCAN, GET and TTL): ${h.toFixed(3)} ms`);
console.log(`  raw pipelining client, kept-open connection:             ${r.toFixed(3)} ms`);
console.log(`  ratio harness / raw client: ${(h / r).toFixed(1)} (aim <= 10)`);
