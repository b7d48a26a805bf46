// Start-up benchmark: time from process start to the page's first bridge
// call (the ready message) and to the frame that shows the connection list,
// with no saved connections and with 50, and the idle memory (PSS) of the
// program plus its WebKit helper processes. Run under a display and a session
// bus with a keyring (see run.sh beside this file).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { treeOf } from '../../tests/e2e/lib/processes.mjs';

const root = resolve(import.meta.dirname, '../..');
const binary = process.env.OSTREL_BINARY ?? join(root, 'build', 'ostrel');
const runs = Number(process.env.RUNS ?? 5);
const idleMs = Number(process.env.IDLE_MS ?? 3000);

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'ostrel-bench-'));
  for (const dir of ['.local/share', '.cache', '.config']) mkdirSync(join(home, dir), { recursive: true });
  return home;
}

const DRIVERS = ['postgres', 'mysql', 'mariadb', 'sqlite', 'redis', 'mongodb', 'sqlserver', 'cockroachdb', 'tidb', 'dynamodb'];

// A home whose connections.json holds `count` saved connections in five
// groups, passwords in the file: the first start moves them to the keyring,
// as it does for a user's older file.
function homeWithConnections(count) {
  const home = makeHome();
  const dataDir = join(home, '.local/share/app.ostrel.desktop');
  mkdirSync(dataDir, { recursive: true, mode: 0o700 });
  const records = Array.from({ length: count }, (_, i) => ({
    id: `bench-${i}`,
    name: `Connection ${i + 1}`,
    driver: DRIVERS[i % DRIVERS.length],
    host: `db${i}.internal.example`,
    port: 5432 + i,
    username: `user${i}`,
    password: `secret-${i}`,
    database: `app_${i}`,
    ...(i % 3 === 0 ? {} : { group: ['Production', 'Staging', 'Analytics', 'Local', 'Archive'][i % 5] }),
  }));
  writeFileSync(join(dataDir, 'connections.json'), JSON.stringify({ saved_connections: records }), { mode: 0o600 });
  return home;
}

function oneRun(home) {
  return new Promise((done, fail) => {
    const started = process.hrtime.bigint();
    const child = spawn(binary, [], {
      env: {
        ...process.env,
        OSTREL_REPORT_READY: '1',
        HOME: home,
        XDG_DATA_HOME: join(home, '.local/share'),
        XDG_CACHE_HOME: join(home, '.cache'),
        XDG_CONFIG_HOME: join(home, '.config'),
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const timer = setTimeout(() => fail(new Error('no list message within 30 s')), 30000);
    let buffered = '';
    let readyMs = null;
    child.stderr.on('data', (chunk) => {
      buffered += chunk;
      const sinceStart = () => Number(process.hrtime.bigint() - started) / 1e6;
      if (readyMs === null && buffered.includes('ostrel: page ready')) readyMs = sinceStart();
      const shown = /ostrel: connection list shown \((\d+) rows\)/.exec(buffered);
      if (!shown || readyMs === null) return;
      buffered = '';
      const listMs = sinceStart();
      const rows = Number(shown[1]);
      setTimeout(() => {
        const pids = treeOf(child.pid);
        const pss = pids.reduce((sum, pid) => sum + pssKiB(pid), 0);
        clearTimeout(timer);
        child.kill('SIGTERM');
        child.once('exit', () => done({ readyMs, listMs, rows, pssMiB: pss / 1024, processes: pids.length }));
      }, idleMs);
    });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

function report(label, results) {
  const figure = (key) => results.map((r) => r[key]);
  const line = (values, unit) => `median ${median(values).toFixed(unit === 'ms' ? 0 : 1)} ${unit}, max ${Math.max(...values).toFixed(unit === 'ms' ? 0 : 1)} ${unit}`;
  console.log(`${label}: runs ${results.length}, rows shown ${results[0].rows}, processes measured ${results[0].processes}`);
  console.log(`  ready (first bridge call): ${line(figure('readyMs'), 'ms')}`);
  console.log(`  connection list shown:     ${line(figure('listMs'), 'ms')} (aim < 600 ms, ratio ${(median(figure('listMs')) / 600).toFixed(2)})`);
  console.log(`  idle PSS:                  ${line(figure('pssMiB'), 'MiB')} (aim < 200 MB, ratio ${((median(figure('pssMiB')) * 1.048576) / 200).toFixed(2)})`);
}

const empty = [];
for (let i = 0; i < runs; i++) empty.push(await oneRun(makeHome()));
report('no saved connections', empty);

const saved = homeWithConnections(50);
await oneRun(saved); // moves the 50 passwords into the keyring
const fifty = [];
for (let i = 0; i < runs; i++) fifty.push(await oneRun(saved));
report('50 saved connections', fifty);
