// Row benchmarks against the local test servers, side by side in one run:
//  1. a 100-row page of an 8-column table through ostrel_harness (get_rows)
//     against what a page needs, the page in its key's order, run by the
//     bare client library (raw_client), the two sides taking turns in short
//     runs, each reply read by its byte count: ratio of the median
//     latencies; then the same page from the driver alone
//     (ostrel_rows_driver: get_rows called in process, with no command
//     road) against the same ordered page, which shows the road's share of
//     the first ratio, and the two again over a link that holds each of the
//     client's bursts 20 ms, where every round trip of a page shows;
//  2. execute_query of 200,000 and 2,000,000 rows x 8 columns through the
//     harness against psql -At / mariadb -N writing to /dev/null: ratio of
//     the wall times, and the harness's peak RSS against the size of its
//     reply;
//  3. a result over the reply budget: how far the harness's memory rises
//     before it is refused.
// Prints figures only; nothing is asserted, but a case that fails (a
// statement the server refuses) fails the benchmark. run.sh beside this file
// sets the environment up.
import { spawn, spawnSync } from 'node:child_process';
import { createInterface } from 'node:readline';
import { LineHarness } from '../lib/harness.mjs';

const rawClient = process.env.OSTREL_RAW_CLIENT;
const rowsDriver = process.env.OSTREL_ROWS_DRIVER;
const pageRuns = Number(process.env.PAGE_RUNS ?? 300);
const turnPages = 10;
const bigSizes = (process.env.BIG_ROWS ?? '200000,2000000').split(',').map(Number);
const bigRows = Math.max(...bigSizes);
const bigRuns = Number(process.env.BIG_RUNS ?? 3);
const budgetMiB = 512;
const schema = `ost_bench_${process.pid}`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const max = (values) => Math.max(...values);
const mb = (bytes) => bytes / (1024 * 1024);

function env(prefix, name) {
  const value = process.env[`OSTREL_TEST_${prefix}_${name}`];
  if (!value) throw new Error(`OSTREL_TEST_${prefix}_${name} is not set (run bench/rows/run.sh)`);
  return value;
}

const engines = [
  {
    name: 'PostgreSQL',
    raw: 'pg',
    prefix: 'PG',
    config: (e) => ({ driver: 'postgres', sslMode: 'require', ...e }),
    create: [
      `CREATE SCHEMA ${schema}`,
      `CREATE TABLE ${schema}.page_t (id INTEGER PRIMARY KEY, name VARCHAR(40), score DOUBLE PRECISION, created TIMESTAMP, flag BOOLEAN, amount NUMERIC(10,2), note TEXT, uid UUID)`,
      `CREATE TABLE ${schema}.big_t (LIKE ${schema}.page_t INCLUDING ALL)`,
      `INSERT INTO ${schema}.page_t SELECT g, 'name-' || g, g * 1.5, TIMESTAMP '2024-01-01' + g * INTERVAL '1 second', g % 2 = 0, (g % 10000) / 100.0, repeat('x', 20), md5(g::text)::uuid FROM generate_series(1, 1000) g`,
      `INSERT INTO ${schema}.big_t SELECT g, 'name-' || g, g * 1.5, TIMESTAMP '2024-01-01' + g * INTERVAL '1 second', g % 2 = 0, (g % 10000) / 100.0, repeat('x', 20), md5(g::text)::uuid FROM generate_series(1, ${bigRows}) g`,
      `ANALYZE ${schema}.page_t`,
      `ANALYZE ${schema}.big_t`,
    ],
    drop: `DROP SCHEMA IF EXISTS ${schema} CASCADE`,
    bigQuery: (rows) => `SELECT * FROM ${schema}.big_t ORDER BY id LIMIT ${rows}`,
    overBudget: `SELECT repeat('x', 1048576) AS chunk FROM generate_series(1, ${budgetMiB + 88})`,
    cli: (e, query) => ({
      command: 'psql',
      args: ['-X', '-At', '-h', e.host, '-p', String(e.port), '-U', e.username, '-d', 'postgres', '-c', query],
      env: { PGPASSWORD: e.password, PGSSLMODE: 'require' },
    }),
  },
  {
    name: 'MariaDB',
    raw: 'mariadb',
    prefix: 'MARIADB',
    config: (e) => ({ driver: 'mariadb', sslMode: 'required', ...e }),
    create: [
      `CREATE DATABASE ${schema}`,
      `CREATE TABLE ${schema}.page_t (id INT PRIMARY KEY, name VARCHAR(40), score DOUBLE, created DATETIME, flag BOOLEAN, amount DECIMAL(10,2), note TEXT, uid UUID)`,
      `CREATE TABLE ${schema}.big_t LIKE ${schema}.page_t`,
      `INSERT INTO ${schema}.page_t SELECT seq, CONCAT('name-', seq), seq * 1.5, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND, seq % 2 = 0, (seq % 10000) / 100, REPEAT('x', 20), UUID() FROM seq_1_to_1000`,
      `INSERT INTO ${schema}.big_t SELECT seq, CONCAT('name-', seq), seq * 1.5, TIMESTAMP '2024-01-01 00:00:00' + INTERVAL seq SECOND, seq % 2 = 0, (seq % 10000) / 100, REPEAT('x', 20), UUID() FROM seq_1_to_${bigRows}`,
    ],
    drop: `DROP DATABASE IF EXISTS ${schema}`,
    bigQuery: (rows) => `SELECT * FROM ${schema}.big_t ORDER BY id LIMIT ${rows}`,
    overBudget: `SELECT REPEAT('x', 1048576) AS chunk FROM seq_1_to_${budgetMiB + 88}`,
    cli: (e, query) => ({
      command: 'mariadb',
      args: ['--no-defaults', '-h', e.host, '-P', String(e.port), '-u', e.username, '--ssl', '-N', '-e', query],
      env: { MYSQL_PWD: e.password },
    }),
  },
];

function timedCli(spec) {
  const started = process.hrtime.bigint();
  // Output to /dev/null, as `... >/dev/null` in a shell.
  const result = spawnSync(spec.command, spec.args, {
    env: { ...process.env, ...spec.env },
    stdio: ['ignore', 'ignore', 'pipe'],
    encoding: 'utf8',
  });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (result.status !== 0) throw new Error(`${spec.command} failed: ${result.stderr}`);
  return ms;
}

// The raw client as a process that runs pages on request, so its turns and
// the harness's alternate on the same quiet or busy moments.
class RawPages {
  constructor(engine, e) {
    this.child = spawn(rawClient, [engine.raw, e.host, String(e.port), e.username, e.password, schema, 'page_t'], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.waiting = [];
    createInterface({ input: this.child.stdout }).on('line', (line) => this.waiting.shift()?.(JSON.parse(line)));
  }
  run(count) {
    return new Promise((resolve) => {
      this.waiting.push(resolve);
      this.child.stdin.write(`${count}\n`);
    });
  }
  close() {
    this.child.stdin.end();
    return new Promise((resolve) => this.child.on('exit', resolve));
  }
}

async function pageLatency(harness, engine, e) {
  const args = { connectionId: engine.name, database: schema, table: 'page_t', limit: 100, offset: 0, filters: [] };
  const check = await harness.call('get_rows', args);
  if (check.rows.length !== 100 || check.columns.length !== 8) throw new Error('unexpected page shape');
  for (let i = 0; i < 20; i++) await harness.bytes('get_rows', args);
  const raw = new RawPages(engine, e);
  const ours = [];
  const theirs = [];
  try {
    for (let done = 0; done < pageRuns; done += turnPages) {
      for (let i = 0; i < turnPages; i++) {
        const started = process.hrtime.bigint();
        await harness.bytes('get_rows', args);
        ours.push(Number(process.hrtime.bigint() - started) / 1e6);
      }
      theirs.push(...(await raw.run(turnPages)));
    }
  } finally {
    await raw.close();
  }
  return { ours: median(ours), raw: median(theirs) };
}

// The driver alone beside the bare library, both in one process.
function driverAlone(engine, e) {
  const args = [engine.raw, e.host, String(e.port), e.username, e.password, schema, 'page_t', String(pageRuns / turnPages)];
  const run = spawnSync(rowsDriver, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  if (run.status !== 0) throw new Error(`ostrel_rows_driver failed with status ${run.status}`);
  return JSON.parse(run.stdout);
}

async function bigQuery(harness, engine, e, rows) {
  const query = engine.bigQuery(rows);
  const times = [];
  const peaks = [];
  let baseline = 0;
  let replyBytes = 0;
  for (let i = 0; i < bigRuns; i++) {
    baseline = harness.currentRssBytes();
    harness.resetPeakRss();
    const started = process.hrtime.bigint();
    const line = await harness.line('execute_query', { connectionId: engine.name, query });
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    peaks.push(harness.peakRssBytes());
    replyBytes = Buffer.byteLength(line);
    if (!line.includes('"ok":true')) throw new Error(`execute_query failed: ${line.slice(0, 300)}`);
  }
  const cliTimes = [];
  for (let i = 0; i < bigRuns; i++) cliTimes.push(timedCli(engine.cli(e, query)));
  return { rows, ours: median(times), cli: median(cliTimes), replyBytes, peak: max(peaks), baseline };
}

// Run inside the benchmark's database: MariaDB's sequence tables need one.
async function overBudget(harness, engine) {
  const baseline = harness.currentRssBytes();
  harness.resetPeakRss();
  const line = await harness.line('execute_query', { connectionId: engine.name, query: engine.overBudget, database: schema });
  const refused = line.includes('"ok":false') && line.includes('too large');
  if (line.includes('"ok":false') && !refused) throw new Error(`over-budget query failed: ${line.slice(0, 300)}`);
  return { refused, baseline, peak: harness.peakRssBytes() };
}

async function benchEngine(engine) {
  const e = {
    host: env(engine.prefix, 'HOST'),
    port: Number(env(engine.prefix, 'PORT')),
    username: env(engine.prefix, 'USER'),
    password: env(engine.prefix, 'PASSWORD'),
  };
  const harness = new LineHarness();
  try {
    await harness.call('connect', { config: { id: engine.name, name: engine.name, ...engine.config(e) } });
    try {
      // The namespace first, then the rest inside it.
      for (const [i, query] of engine.create.entries()) {
        await harness.call('execute_query', { connectionId: engine.name, query, ...(i > 0 ? { database: schema } : {}) });
      }
      const page = await pageLatency(harness, engine, e);
      const alone = driverAlone(engine, e);
      const bigs = [];
      for (const rows of bigSizes) bigs.push(await bigQuery(harness, engine, e, rows));
      const over = await overBudget(harness, engine);
      return { engine: engine.name, page, alone, bigs, over };
    } finally {
      await harness.call('execute_query', { connectionId: engine.name, query: engine.drop });
    }
  } finally {
    await harness.close();
  }
}

const results = [];
for (const engine of engines) results.push(await benchEngine(engine));

const f = (n, digits = 2) => n.toFixed(digits);
console.log(
  `\nRows benchmark (${pageRuns} pages of 100 rows x 8 columns, sides taking turns of ${turnPages}; ` +
    `${bigSizes.join(' and ')} rows x 8 columns, median of ${bigRuns})\n`,
);
for (const { engine, page, alone, bigs, over } of results) {
  console.log(`${engine}`);
  console.log(
    `  page, median latency:   harness ${f(page.ours, 3)} ms   raw client ${f(page.raw, 3)} ms   ratio ${f(page.ours / page.raw)}  (aim <= 1.5)`,
  );
  console.log(
    `  page, driver alone:     driver ${f(alone.driver, 3)} ms   bare library ${f(alone.bare, 3)} ms   ratio ${f(alone.driver / alone.bare)}  (in one process, no command road)`,
  );
  console.log(
    `  page, 20 ms link:       driver ${f(alone.driver_delayed, 3)} ms   bare library ${f(alone.bare_delayed, 3)} ms   ratio ${f(alone.driver_delayed / alone.bare_delayed)}  (aim <= 1.2)`,
  );
  for (const big of bigs) {
    console.log(
      `  ${big.rows} rows, wall time:  harness ${f(big.ours, 0)} ms   command-line client ${f(big.cli, 0)} ms   ratio ${f(big.ours / big.cli)}  (aim <= 1.0)`,
    );
    console.log(
      `  ${big.rows} rows, memory: peak RSS ${f(mb(big.peak), 1)} MB (${f(mb(big.baseline), 1)} MB before the query), reply ${f(mb(big.replyBytes), 1)} MB, peak / reply ${f(big.peak / big.replyBytes)}  (aim <= 1.5), rise / reply ${f((big.peak - big.baseline) / big.replyBytes)}`,
    );
  }
  console.log(
    `  over the ${budgetMiB} MiB budget: ${over.refused ? 'refused' : 'NOT refused'}, peak RSS ${f(mb(over.peak), 1)} MB, ` +
      `${f(mb(over.peak - over.baseline), 1)} MB above the ${f(mb(over.baseline), 1)} MB before it  (aim: within a few MB of ${budgetMiB})`,
  );
}
