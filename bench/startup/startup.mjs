// Start-up benchmark: time from process start to the page's first bridge
// call (the ready message) and to the frame that shows the connection list,
// with no saved connections and with 50, the idle memory (PSS) and idle
// processor use of the program plus its WebKit helper processes, in all and
// by process (the window's own, the web process, the network process), and
// where the time to the list goes (the timeline of the median run). The same
// figures for a bare window and web view set up like the program's (probe.c,
// built as build/bench/ostrel_startup_probe) give the floor the program is
// compared with: its time to the first script and its idle memory.
// BASELINE=path/to/another/ostrel runs that build in turn with this one and
// prints it beside, as the before of a change. Run under a display and a
// session bus with a keyring (see run.sh beside this file).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { treeOf } from '../../tests/e2e/lib/processes.mjs';
import { timelineOf, printTimeline, phasesOf, PHASES } from './timeline.mjs';

const root = resolve(import.meta.dirname, '../..');
const binary = process.env.OSTREL_BINARY ?? join(root, 'build', 'ostrel');
const baseline = process.env.BASELINE;
const probeBinary = process.env.OSTREL_PROBE_BINARY ?? join(root, 'build', 'bench', 'ostrel_startup_probe');
for (const built of [binary, probeBinary, ...(baseline ? [baseline] : [])]) {
  if (!existsSync(built)) throw new Error(`${built} not found; build first (scripts/setup.sh)`);
}
const runs = Number(process.env.RUNS ?? 5);
const idleMs = Number(process.env.IDLE_MS ?? 3000);
const cpuMs = Number(process.env.CPU_MS ?? 10000);
const TICKS_PER_SECOND = 100; // USER_HZ, the unit of /proc/PID/stat's times

// User plus system time `pid` has used so far, in clock ticks.
function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// The part a process plays, from its name: the window's own process, or one
// of the web view's helpers.
function roleOf(pid) {
  try {
    const name = readFileSync(`/proc/${pid}/comm`, 'utf8');
    if (name.startsWith('WebKitWebProc')) return 'web';
    if (name.startsWith('WebKitNetwork')) return 'network';
  } catch {
    // gone
  }
  return 'window';
}

const ROLES = ['window', 'web', 'network'];

// Share of one core the processes used over the next `ms`, in per cent, in
// all and by role.
async function cpuPercent(pids, ms) {
  const before = pids.map(cpuTicks);
  await new Promise((wake) => setTimeout(wake, ms));
  const share = (ticks) => (ticks / TICKS_PER_SECOND / (ms / 1000)) * 100;
  const byRole = Object.fromEntries(ROLES.map((role) => [role, 0]));
  pids.forEach((pid, i) => {
    const role = roleOf(pid);
    byRole[role] = (byRole[role] ?? 0) + share(cpuTicks(pid) - before[i]);
  });
  return { total: Object.values(byRole).reduce((sum, value) => sum + value, 0), byRole };
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    return Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
  } catch {
    return 0;
  }
}

// Homes go under OSTREL_BENCH_TMP when run.sh sets it, so they go with its own.
function makeHome() {
  const home = mkdtempSync(join(process.env.OSTREL_BENCH_TMP ?? tmpdir(), 'ostrel-bench-'));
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
    // As the form writes a MongoDB record: its URI, here one without credentials.
    ...(DRIVERS[i % DRIVERS.length] === 'mongodb' ? { connectionString: `mongodb://db${i}.internal.example:${5432 + i}/app_${i}` } : {}),
    ...(i % 3 === 0 ? {} : { group: ['Production', 'Staging', 'Analytics', 'Local', 'Archive'][i % 5] }),
  }));
  writeFileSync(join(dataDir, 'connections.json'), JSON.stringify({ saved_connections: records }), { mode: 0o600 });
  return home;
}

// What each launch waits for on stderr, by the figure its time goes into.
const PROGRAM_MARKS = { readyMs: /ostrel: page ready/, listMs: /ostrel: connection list shown \((\d+) rows\)/ };
const PROBE_MARKS = { firstScriptMs: /ostrel-probe: first script ran/ };

// Starts `command` in `home`, notes when each mark first appears on its
// stderr, and once all have, waits `idleMs`, sums the PSS of its tree, then
// takes the tree's processor use over `cpuMs` with nothing happening. The
// timeline lines it wrote on the way are kept.
function oneRun(command, home, marks) {
  return new Promise((done) => {
    const startedAt = performance.timeOrigin + performance.now();
    const started = process.hrtime.bigint();
    const child = spawn(command, [], {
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
    const waiting = new Map(Object.entries(marks));
    // A launch that never gets there is told and left out, not the end of
    // the whole run: on a loaded machine one in many may stall.
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      const last = buffered.trim().split('\n').filter((text) => !text.startsWith('ostrel-timeline')).slice(-3).join(' | ');
      console.log(`${command}: no ${[...waiting.keys()].join(', ')} within 30 s; left out (last lines: ${last || 'none'})`);
      child.once('exit', () => done(null));
    }, 30000);
    const figures = {};
    let buffered = '';
    child.stderr.on('data', (chunk) => {
      // Kept to the end: the timeline's last lines follow the marks.
      buffered += chunk;
      if (!waiting.size) return;
      const sinceStart = Number(process.hrtime.bigint() - started) / 1e6;
      for (const [key, pattern] of waiting) {
        const found = pattern.exec(buffered);
        if (!found) continue;
        figures[key] = sinceStart;
        if (found[1] !== undefined) figures.rows = Number(found[1]);
        waiting.delete(key);
      }
      if (waiting.size) return;
      clearTimeout(timer);
      setTimeout(async () => {
        const pids = treeOf(child.pid);
        const pss = pids.reduce((sum, pid) => sum + pssKiB(pid), 0);
        const cpu = await cpuPercent(pids, cpuMs);
        child.kill('SIGTERM');
        child.once('exit', () =>
          done({
            ...figures,
            pssMiB: pss / 1024,
            cpuPercent: cpu.total,
            cpuByRole: cpu.byRole,
            processes: pids.length,
            timeline: timelineOf(buffered, startedAt),
          }),
        );
      }, idleMs);
    });
  });
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// The median share of each process role: which process the idle time goes to.
const byRoleLine = (results) =>
  ROLES.map((role) => `${role} ${median(results.map((r) => r.cpuByRole[role])).toFixed(2)} %`).join(', ');

const line = (values, unit) => {
  const digits = unit === 'ms' ? 0 : unit === '%' ? 2 : 1;
  return `median ${median(values).toFixed(digits)} ${unit}, max ${Math.max(...values).toFixed(digits)} ${unit}`;
};

// Phase lengths across the runs, medians: steadier than one run's timeline.
function reportPhases(results) {
  const phases = results.map((r) => phasesOf(r.timeline));
  console.log('  phases (medians over the runs, ms):');
  for (const [key, label] of PHASES) {
    const values = phases.map((p) => p[key]).filter((v) => v !== undefined);
    if (values.length) console.log(`    ${label.padEnd(44)} ${median(values).toFixed(1).padStart(7)}`);
  }
}

// The run whose time to the list is the median one: its timeline in full.
function medianRun(results) {
  const sorted = [...results].sort((a, b) => a.listMs - b.listMs);
  return sorted[(sorted.length - 1) >> 1];
}

function report(label, results) {
  if (!results.length) return console.log(`${label}: no run finished`);
  const figure = (key) => results.map((r) => r[key]);
  // The list's first frame draws the rows its box shows; the rest, out of
  // sight, follow a frame later.
  console.log(`${label}: runs ${results.length}, rows in the first frame ${results[0].rows}, processes measured ${results[0].processes}`);
  console.log(`  ready (first bridge call): ${line(figure('readyMs'), 'ms')}`);
  console.log(`  connection list shown:     ${line(figure('listMs'), 'ms')} (aim < 600 ms, ratio ${(median(figure('listMs')) / 600).toFixed(2)})`);
  console.log(`  idle PSS:                  ${line(figure('pssMiB'), 'MiB')} (aim < 200 MB, ratio ${((median(figure('pssMiB')) * 1.048576) / 200).toFixed(2)})`);
  console.log(`  idle CPU over ${cpuMs / 1000} s:        ${line(figure('cpuPercent'), '%')} of a core (aim < 2 %, ratio ${(median(figure('cpuPercent')) / 2).toFixed(2)})`);
  console.log(`    by process (medians):    ${byRoleLine(results)}`);
  reportPhases(results);
  const middle = medianRun(results);
  console.log(`  timeline of the median run (list shown at ${middle.listMs.toFixed(0)} ms), ms from process start:`);
  printTimeline(middle.timeline, '    ');
}

function reportProbe(results) {
  if (!results.length) return console.log('bare window and web view (probe): no run finished');
  const figure = (key) => results.map((r) => r[key]);
  console.log(`bare window and web view (probe): runs ${results.length}, processes measured ${results[0].processes}`);
  console.log(`  first script:              ${line(figure('firstScriptMs'), 'ms')}`);
  console.log(`  idle PSS:                  ${line(figure('pssMiB'), 'MiB')}`);
  console.log(`  idle CPU over ${cpuMs / 1000} s:        ${line(figure('cpuPercent'), '%')} of a core`);
  console.log(`    by process (medians):    ${byRoleLine(results)}`);
}

function reportAgainstProbe(probe, cases) {
  const ratio = (results, key, probeKey) =>
    (median(results.map((r) => r[key])) / median(probe.map((r) => r[probeKey]))).toFixed(2);
  console.log('program / probe, medians:');
  for (const [label, results] of cases) {
    if (!results.length || !probe.length) continue;
    console.log(`  ${label}:`);
    console.log(`    connection list shown / probe first script: ${ratio(results, 'listMs', 'firstScriptMs')}x (aim at most 1.2x)`);
    console.log(`    idle PSS / probe idle PSS:                  ${ratio(results, 'pssMiB', 'pssMiB')}x (aim at most 1.25x)`);
    const extra = median(results.map((r) => r.cpuPercent)) - median(probe.map((r) => r.cpuPercent));
    console.log(`    idle CPU, program minus probe:              ${extra.toFixed(2)} % of a core`);
  }
}

function reportAgainstBaseline(pairs) {
  console.log('this build / baseline, medians of the time to the list:');
  for (const [label, after, before] of pairs) {
    if (!after.length || !before.length) continue;
    const a = median(after.map((r) => r.listMs));
    const b = median(before.map((r) => r.listMs));
    console.log(`  ${label}: ${a.toFixed(0)} ms / ${b.toFixed(0)} ms = ${(a / b).toFixed(2)}x`);
  }
}

const load = () => loadavg().map((v) => v.toFixed(1)).join(' ');
console.log(`load average at the start: ${load()}`);

// Probe and program runs take turns, so a busy moment on the machine falls
// on both rather than on one side of the ratio. Each build reads the 50
// saved connections from a home of its own, moved into the keyring by a
// first start as a user's older file is.
const saved = homeWithConnections(50);
await oneRun(binary, saved, PROGRAM_MARKS);
const savedBefore = baseline ? homeWithConnections(50) : null;
if (baseline) await oneRun(baseline, savedBefore, PROGRAM_MARKS);
const probe = [];
const empty = [];
const fifty = [];
const emptyBefore = [];
const fiftyBefore = [];
// With a baseline the two builds swap places every round, so that neither
// always starts right after the probe's helpers went away.
for (let i = 0; i < runs; i++) {
  probe.push(await oneRun(probeBinary, makeHome(), PROBE_MARKS));
  const sides = [
    [binary, empty, fifty, saved],
    ...(baseline ? [[baseline, emptyBefore, fiftyBefore, savedBefore]] : []),
  ];
  if (i % 2 === 1) sides.reverse();
  for (const [build, none] of sides) none.push(await oneRun(build, makeHome(), PROGRAM_MARKS));
  for (const [build, , many, home] of sides.reverse()) many.push(await oneRun(build, home, PROGRAM_MARKS));
}
for (const results of [probe, empty, fifty, emptyBefore, fiftyBefore]) {
  const kept = results.filter((result) => result !== null);
  results.splice(0, results.length, ...kept);
}
console.log(`load average at the end: ${load()}`);
reportProbe(probe);
report('no saved connections', empty);
report('50 saved connections', fifty);
if (baseline) {
  report('baseline, no saved connections', emptyBefore);
  report('baseline, 50 saved connections', fiftyBefore);
}
reportAgainstProbe(probe, [
  ['no saved connections', empty],
  ['50 saved connections', fifty],
  ...(baseline ? [['baseline, no saved connections', emptyBefore], ['baseline, 50 saved connections', fiftyBefore]] : []),
]);
if (baseline) reportAgainstBaseline([['no saved connections', empty, emptyBefore], ['50 saved connections', fifty, fiftyBefore]]);
