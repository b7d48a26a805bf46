// Start-up benchmark: time from process start to the page's first bridge
// call (the ready message), and the idle memory (PSS) of the program plus its
// WebKit helper processes. Run under a display (see run.sh beside this file).
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const binary = process.env.OSTREL_BINARY ?? join(root, 'build', 'ostrel');
const runs = Number(process.env.RUNS ?? 5);
const idleMs = Number(process.env.IDLE_MS ?? 3000);

function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) found.push(Number(entry));
    } catch {
      // process went away
    }
  }
  return found;
}

function treeOf(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...childrenOf(all[i]));
  return all;
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

function oneRun() {
  return new Promise((done, fail) => {
    const home = mkdtempSync(join(tmpdir(), 'ostrel-bench-'));
    for (const dir of ['.local/share', '.cache', '.config']) mkdirSync(join(home, dir), { recursive: true });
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
    const timer = setTimeout(() => fail(new Error('no ready message within 30 s')), 30000);
    let buffered = '';
    child.stderr.on('data', (chunk) => {
      buffered += chunk;
      if (!buffered.includes('ostrel: page ready')) return;
      buffered = '';
      const readyMs = Number(process.hrtime.bigint() - started) / 1e6;
      setTimeout(() => {
        const pids = treeOf(child.pid);
        const pss = pids.reduce((sum, pid) => sum + pssKiB(pid), 0);
        clearTimeout(timer);
        child.kill('SIGTERM');
        child.once('exit', () => done({ readyMs, pssMiB: pss / 1024, processes: pids.length }));
      }, idleMs);
    });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

const results = [];
for (let i = 0; i < runs; i++) results.push(await oneRun());
const ready = results.map((r) => r.readyMs);
const pss = results.map((r) => r.pssMiB);
console.log(`runs: ${runs}, processes measured: ${results[0].processes}`);
console.log(`ready: median ${median(ready).toFixed(0)} ms, max ${Math.max(...ready).toFixed(0)} ms (aim < 500 ms)`);
console.log(`idle PSS: median ${median(pss).toFixed(1)} MiB, max ${Math.max(...pss).toFixed(1)} MiB (aim < 150 MiB)`);
console.log(`ratio to aim: ready ${(median(ready) / 500).toFixed(2)}, memory ${(median(pss) / 150).toFixed(2)}`);
