// The cost of a long script in the query editor: BEGIN, N short UPDATEs of a
// small table and COMMIT, as one execute_query through ostrel_harness, beside
// the sqlite3 shell reading the same text. Each side runs on its own fresh
// copy of one seeded file, the best of a few runs counted. Prints the times,
// the statements per second and the ratio to the shell's time.
import { execFileSync } from 'node:child_process';
import { copyFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { LineHarness } from '../lib/harness.mjs';

const sizes = (process.env.STATEMENTS ?? '10000,100000,1000000').split(',').map(Number);
const RUNS = Number(process.env.RUNS ?? 3);
const AIM = 1.5;
const work = process.env.BENCH_WORK;
const seeded = join(work, 'seeded.db');
const ROWS = 100;

execFileSync('sqlite3', [seeded], {
  input: 'CREATE TABLE t (id INTEGER PRIMARY KEY, n INTEGER NOT NULL);\n' +
    'WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ' + ROWS + ') ' +
    'INSERT INTO t SELECT i, 0 FROM k;\n',
});

function script(count) {
  const lines = ['BEGIN;'];
  for (let i = 0; i < count; i++) lines.push(`UPDATE t SET n = n + 1 WHERE id = ${(i % ROWS) + 1};`);
  lines.push('COMMIT;');
  return lines.join('\n');
}

function fresh(name) {
  const file = join(work, name);
  rmSync(file, { force: true });
  copyFileSync(seeded, file);
  return file;
}

function shellMs(text) {
  const file = fresh('shell.db');
  const started = process.hrtime.bigint();
  execFileSync('sqlite3', [file], { input: text });
  return Number(process.hrtime.bigint() - started) / 1e6;
}

async function harnessMs(harness, text, count, run) {
  const id = `script${count}_${run}`;
  const config = { id, name: id, driver: 'sqlite', host: '', port: 0, username: '', password: '', filePath: fresh(`${id}.db`) };
  await harness.call('connect', { config });
  const started = process.hrtime.bigint();
  const result = await harness.call('execute_query', { connectionId: id, query: text });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  await harness.call('disconnect', { connectionId: id });
  if (result.affectedRows !== count) throw new Error(`${count} statements changed ${result.affectedRows} rows`);
  return ms;
}

const harness = new LineHarness();
console.log(`SQLite script of BEGIN, N one-row UPDATEs and COMMIT: the harness's execute_query ` +
  `against the sqlite3 shell (best of ${RUNS}; aim: ratio at most ${AIM})`);
console.log('  statements     harness ms    sqlite3 ms    statements/s (harness)   ratio');
try {
  for (const count of sizes) {
    const text = script(count);
    let ours = Infinity;
    let theirs = Infinity;
    for (let run = 0; run < RUNS; run++) {
      ours = Math.min(ours, await harnessMs(harness, text, count, run));
      theirs = Math.min(theirs, shellMs(text));
    }
    const ratio = ours / theirs;
    console.log(`  ${String(count).padStart(10)}   ${ours.toFixed(0).padStart(11)}   ${theirs.toFixed(0).padStart(11)}` +
      `   ${Math.round(count / (ours / 1000)).toString().padStart(22)}   ${ratio.toFixed(2)}` +
      `${ratio <= AIM ? '' : '   (over the aim)'}`);
  }
} finally {
  await harness.close();
}
