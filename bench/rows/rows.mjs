// Row benchmarks against the local test servers, side by side in one run:
//  1. a 100-row page of an 8-column table through ostrel_harness (get_rows)
//     against the same two statements run by the bare client library
//     (raw_client): ratio of the median latencies;
//  2. execute_query of 200,000 rows x 8 columns through the harness against
//     psql -At / mariadb -N writing to /dev/null: ratio of the wall times,
//     and the harness's peak RSS against the size of its reply.
// Prints figures only; nothing is asserted. run.sh beside this file sets the
// environment up.
import { spawnSync } from 'node:child_process';
import { LineHarness } from '../lib/harness.mjs';

const rawClient = process.env.OSTREL_RAW_CLIENT;
const pageRuns = Number(process.env.PAGE_RUNS ?? 300);
const bigRows = Number(process.env.BIG_ROWS ?? 200000);
const bigRuns = Number(process.env.BIG_RUNS ?? 3);
const schema = `ost_bench_${process.pid}`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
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
    ],
    drop: `DROP SCHEMA IF EXISTS ${schema} CASCADE`,
    bigQuery: `SELECT * FROM ${schema}.big_t`,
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
    bigQuery: `SELECT * FROM ${schema}.big_t`,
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

async function pageLatency(harness, engine, e) {
  const args = { connectionId: engine.name, database: schema, table: 'page_t', limit: 100, offset: 0, filters: [] };
  for (let i = 0; i < 20; i++) await harness.line('get_rows', args);
  const samples = [];
  for (let i = 0; i < pageRuns; i++) {
    const started = process.hrtime.bigint();
    await harness.line('get_rows', args);
    samples.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  const check = await harness.call('get_rows', args);
  if (check.rows.length !== 100 || check.columns.length !== 8) throw new Error('unexpected page shape');
  const raw = spawnSync(
    rawClient,
    [engine.raw, e.host, String(e.port), e.username, e.password, schema, 'page_t', String(pageRuns)],
    { encoding: 'utf8' },
  );
  if (raw.status !== 0) throw new Error(`raw_client failed: ${raw.stderr}`);
  return { ours: median(samples), raw: JSON.parse(raw.stdout).median_ms };
}

async function bigQuery(harness, engine, e) {
  const baseline = harness.currentRssBytes();
  const times = [];
  let replyBytes = 0;
  for (let i = 0; i < bigRuns; i++) {
    const started = process.hrtime.bigint();
    const line = await harness.line('execute_query', { connectionId: engine.name, query: engine.bigQuery });
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    replyBytes = Buffer.byteLength(line);
    if (!line.includes('"ok":true')) throw new Error(`execute_query failed: ${line.slice(0, 300)}`);
  }
  const cliTimes = [];
  for (let i = 0; i < bigRuns; i++) cliTimes.push(timedCli(engine.cli(e, engine.bigQuery)));
  return { ours: median(times), cli: median(cliTimes), replyBytes, peak: harness.peakRssBytes(), baseline };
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
      const big = await bigQuery(harness, engine, e);
      return { engine: engine.name, page, big };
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
console.log(`\nRows benchmark (${pageRuns} pages of 100 rows x 8 columns; ${bigRows} rows x 8 columns, median of ${bigRuns})\n`);
for (const { engine, page, big } of results) {
  console.log(`${engine}`);
  console.log(
    `  page, median latency:   harness ${f(page.ours, 3)} ms   raw client ${f(page.raw, 3)} ms   ratio ${f(page.ours / page.raw)}  (aim <= 1.3)`,
  );
  console.log(
    `  ${bigRows} rows, wall time:  harness ${f(big.ours, 0)} ms   command-line client ${f(big.cli, 0)} ms   ratio ${f(big.ours / big.cli)}  (aim <= 1.0)`,
  );
  console.log(
    `  memory: peak RSS ${f(mb(big.peak), 1)} MB (${f(mb(big.baseline), 1)} MB before the query), reply ${f(mb(big.replyBytes), 1)} MB, peak / reply ${f(big.peak / big.replyBytes)}  (aim <= 3)`,
  );
}
