// A 100-row page of the demo table (tests/servers/tds/demo.json) from the
// scripted TDS server: get_rows through ostrel_harness against FreeTDS tsql
// running the same page statement, both over one logged-in session. Prints
// the time per page of each and their ratio (aim: 1.3 or less); nothing is
// asserted. run.sh beside this file sets the environment up.
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Harness } from '../../tests/harness/client.mjs';

const runs = Number(process.env.PAGE_RUNS ?? 300);
const env = (name) => process.env[`OSTREL_TEST_SQLSERVER_${name}`];
const page = 'SELECT * FROM [bench].[dbo].[items] ORDER BY [id] OFFSET 0 ROWS FETCH NEXT 100 ROWS ONLY';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function harnessPages() {
  const harness = new Harness();
  const config = {
    id: 'bench', name: 'bench', driver: 'sqlserver', host: env('HOST'), port: Number(env('PORT')),
    username: env('USER'), password: env('PASSWORD'), database: 'bench',
  };
  await harness.call('connect', { config });
  const args = { connectionId: 'bench', database: 'bench', table: 'items', limit: 100, offset: 0 };
  const first = await harness.call('get_rows', args);
  if (first.rows.length !== 100) throw new Error(`a page of ${first.rows.length} rows`);
  const timed = async (cmd, callArgs) => {
    const times = [];
    for (let i = 0; i < runs; i++) {
      const started = process.hrtime.bigint();
      await harness.call(cmd, callArgs);
      times.push(Number(process.hrtime.bigint() - started) / 1e6);
    }
    return { median: median(times), mean: times.reduce((a, b) => a + b, 0) / runs };
  };
  const rows = await timed('get_rows', args);
  // The page statement alone, one round trip like tsql's.
  const query = await timed('execute_query', { connectionId: 'bench', query: page });
  // get_rows' last step on its own, and the floor of any call: one tiny
  // statement through the harness and the pool.
  const columns = await timed('list_columns', { connectionId: 'bench', database: 'bench', table: 'items' });
  const floor = await timed('execute_query', { connectionId: 'bench', query: 'SELECT 1' });
  await harness.close();
  return { rows, query, columns, floor };
}

// tsql reads its statements from standard input; the time of a session that
// runs none is taken off, so what is left is the pages alone.
function tsqlSession(dir, pages) {
  const conf = join(dir, 'freetds.conf');
  writeFileSync(conf, `[bench]\n host = ${env('HOST')}\n port = ${env('PORT')}\n tds version = 7.4\n encryption = request\n`);
  const input = `${page}\ngo\n`.repeat(pages);
  const started = process.hrtime.bigint();
  const out = spawnSync('tsql', ['-o', 'q', '-S', 'bench', '-U', env('USER'), '-P', env('PASSWORD'), '-D', 'bench'], {
    input, env: { ...process.env, FREETDSCONF: conf }, maxBuffer: 1 << 28, encoding: 'utf8',
  });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  if (out.status !== 0) throw new Error(`tsql failed: ${out.stderr}`);
  return { ms, lines: out.stdout.split('\n').length };
}

const dir = mkdtempSync(join(tmpdir(), 'ostrel-bench-tds-'));
try {
  const ours = await harnessPages();
  const empty = Math.min(...[0, 1, 2].map(() => tsqlSession(dir, 0).ms));
  const full = tsqlSession(dir, runs);
  const tsqlPerPage = (full.ms - empty) / runs;
  console.log(`SQL Server page of 100 rows, ${runs} pages on one session (scripted TDS server)`);
  const line = (label, t) => console.log(`  ${label} median ${t.median.toFixed(3)} ms, mean ${t.mean.toFixed(3)} ms`);
  line('ostrel get_rows (key, page, column flags: 3 trips):  ', ours.rows);
  line('ostrel execute_query of the page statement:         ', ours.query);
  line('ostrel list_columns alone (get_rows\' last step):    ', ours.columns);
  line('ostrel execute_query of SELECT 1 (one bare call):    ', ours.floor);
  console.log(`  tsql, the same page statement:                        mean ${tsqlPerPage.toFixed(3)} ms (${full.lines} output lines)`);
  console.log(`  ratio get_rows / tsql (mean):      ${(ours.rows.mean / tsqlPerPage).toFixed(2)} (aim <= 1.3)`);
  console.log(`  ratio execute_query / tsql (mean): ${(ours.query.mean / tsqlPerPage).toFixed(2)}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
