// Runs every test file here (or the files named on the command line), several
// side by side. Each file gets a display of its own (an Xvfb with a private
// cookie), a fresh HOME, its own D-Bus session with an unlocked test keyring,
// and test servers no other file uses at the same time: the files take
// screenshots of the whole display, read the clipboard, claim the program's
// single-instance name on the bus and read what a server has received, which
// a neighbour would disturb.
//
//   node run.mjs [file.test.mjs...]
//
// OSTREL_E2E_JOBS sets how many files run at once (default: one a core, at
// most four). The first set of servers is the one whose OSTREL_TEST_*
// variables are in the environment; OSTREL_E2E_SERVER_ENVS names further
// test-servers.env files, colon-separated, and the runner starts (and stops)
// with tests/servers.sh any more the jobs need.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';

const here = import.meta.dirname;
const root = resolve(here, '../..');
// Node's test runner measures its time-out over a whole file, not a test:
// past it the file's process is ended, whatever test runs. Each wait of the
// helpers has its own bound (tests/e2e/lib/bounds.mjs), which fails the test
// that waits; this is for a file that goes on past any of them. A file still
// running past the last limit has its whole process group (its session,
// driver and program) ended.
const FILE_TIMEOUT_MS = 12 * 60000;
const FILE_LIMIT_MS = 15 * 60000;
// The file's own session bus and what it started, which end with the bus.
const SESSION_SERVICES = new Set(['dbus-daemon', 'gnome-keyring-d', 'at-spi-bus-laun', 'at-spi2-registr']);
// The process groups of the files running now, ended with the runner.
const runningGroups = new Set();

// The files `node --test` would take from this directory: the same names.
const testFileName = /^(test|test-.+|.+[._-]test)\.[cm]?js$/;
function testFiles(dir) {
  return readdirSync(dir, { withFileTypes: true })
    .filter((entry) => entry.name !== 'node_modules' && !entry.name.startsWith('.'))
    .flatMap((entry) => (entry.isDirectory() ? testFiles(join(dir, entry.name)) : testFileName.test(entry.name) ? [join(dir, entry.name)] : []))
    .sort();
}
const files = process.argv.length > 2 ? process.argv.slice(2).map((file) => resolve(file)) : testFiles(here);
const jobs = Math.max(1, Math.min(files.length, Number(process.env.OSTREL_E2E_JOBS) || Math.min(4, availableParallelism())));

// The variables of a test-servers.env file, as the shell that sources it sees them.
function serverEnv(envFile) {
  const text = execFileSync('bash', ['-c', 'source "$0" && env -0', envFile], { encoding: 'utf8', env: { PATH: process.env.PATH } });
  return Object.fromEntries(
    text
      .split('\0')
      .filter((line) => line.startsWith('OSTREL_TEST_'))
      .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)]),
  );
}

const startedSets = [];
function startServers() {
  const stateDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-servers-'));
  startedSets.push(stateDir);
  execFileSync(join(root, 'tests/servers.sh'), ['start', stateDir], { stdio: ['ignore', 'ignore', 'inherit'] });
  return serverEnv(join(stateDir, 'test-servers.env'));
}
function stopServers() {
  for (const stateDir of startedSets.splice(0)) {
    try {
      execFileSync(join(root, 'tests/servers.sh'), ['stop', stateDir], { stdio: 'ignore' });
    } finally {
      rmSync(stateDir, { recursive: true, force: true });
    }
  }
}

function serverSets() {
  const own = Object.fromEntries(Object.entries(process.env).filter(([name]) => name.startsWith('OSTREL_TEST_')));
  const sets = Object.keys(own).length ? [own] : [];
  for (const envFile of (process.env.OSTREL_E2E_SERVER_ENVS ?? '').split(':').filter(Boolean)) sets.push(serverEnv(envFile));
  while (sets.length < jobs) sets.push(startServers());
  return sets.slice(0, jobs);
}

// An Xauthority file of one entry that matches any display: Xvfb takes the
// cookie from it, and the file's clients present it.
function writeCookie(path) {
  const field = (bytes) => {
    const length = Buffer.alloc(2);
    length.writeUInt16BE(bytes.length);
    return Buffer.concat([length, bytes]);
  };
  const familyWild = Buffer.from([0xff, 0xff]);
  const entry = Buffer.concat([familyWild, field(Buffer.alloc(0)), field(Buffer.alloc(0)), field(Buffer.from('MIT-MAGIC-COOKIE-1')), field(randomBytes(16))]);
  writeFileSync(path, entry, { mode: 0o600 });
}

// Xvfb picks a free display itself and writes its number to fd 3, so runs
// side by side (ours or another checkout's) never race for one.
function startDisplay(authFile) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-auth', authFile, '-nolisten', 'tcp', '-screen', '0', '1920x1080x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let errors = '';
  xvfb.stderr.on('data', (chunk) => (errors += chunk));
  return new Promise((done, fail) => {
    let number = '';
    xvfb.stdio[3].on('data', (chunk) => {
      number += chunk;
      if (number.includes('\n')) done({ display: `:${number.trim()}`, xvfb });
    });
    xvfb.once('exit', (code) => fail(new Error(`Xvfb ended (${code}) before it named its display: ${errors}`)));
    xvfb.once('error', fail);
  });
}

// The live processes of a process group, "pid name" each, read from /proc
// (a process already ended and not yet reaped runs no more).
function groupMembers(group) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, , processGroup] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state !== 'Z' && Number(processGroup) === group) found.push(`${entry} ${stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'))}`);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

function endGroup(pid) {
  try {
    process.kill(-pid, 'SIGKILL');
  } catch {
    // The group has ended already.
  }
}

async function runFile(file, servers) {
  const started = Date.now();
  const home = mkdtempSync(join(tmpdir(), 'ostrel-e2e-run-'));
  const authFile = join(home, '.Xauthority');
  writeCookie(authFile);
  mkdirSync(join(home, '.local/share'), { recursive: true });
  let output = '';
  let passed = false;
  let display;
  try {
    display = await startDisplay(authFile);
    const env = {
      ...process.env,
      ...servers,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      DISPLAY: display.display,
      XAUTHORITY: authFile,
    };
    const script = 'tests/keyring.sh && exec node --test --test-timeout="$1" "$0"';
    const child = spawn('dbus-run-session', ['--', 'bash', '-c', script, file, String(FILE_TIMEOUT_MS)], {
      cwd: root,
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true,
    });
    runningGroups.add(child.pid);
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    const limit = setTimeout(() => {
      output += `\n== the file ran past ${FILE_LIMIT_MS / 60000} minutes and was ended\n`;
      endGroup(child.pid);
    }, FILE_LIMIT_MS);
    // A process the file left behind may hold the output pipes open after
    // the session has ended: its end is the file's end.
    const status = await new Promise((done) => child.once('exit', done));
    clearTimeout(limit);
    runningGroups.delete(child.pid);
    const left = groupMembers(child.pid).filter((member) => !SESSION_SERVICES.has(member.slice(member.indexOf(' ') + 1)));
    if (left.length) output += `\n== left running after the file, and ended: ${left.join(', ')}\n`;
    endGroup(child.pid);
    await Promise.race([new Promise((done) => child.once('close', done)), new Promise((done) => setTimeout(done, 2000))]);
    child.stdout.destroy();
    child.stderr.destroy();
    passed = status === 0;
  } catch (error) {
    output += `${error.stack ?? error}\n`;
  } finally {
    display?.xvfb.kill('SIGTERM');
    rmSync(home, { recursive: true, force: true });
  }
  const seconds = ((Date.now() - started) / 1000).toFixed(1);
  process.stdout.write(`== e2e ${basename(file)}: ${passed ? 'passed' : 'FAILED'} in ${seconds} s\n${output}`);
  return { file: basename(file), passed, seconds };
}

async function main() {
  const sets = serverSets();
  console.log(`== e2e: ${files.length} files, ${sets.length} at a time`);
  const queue = [...files];
  const results = [];
  const worker = async (servers) => {
    for (let file = queue.shift(); file; file = queue.shift()) results.push(await runFile(file, servers));
  };
  await Promise.all(sets.map(worker));
  const failed = results.filter((result) => !result.passed);
  for (const result of [...results].sort((a, b) => b.seconds - a.seconds)) console.log(`  ${result.seconds.padStart(7)} s  ${result.passed ? 'passed' : 'FAILED'}  ${result.file}`);
  console.log(failed.length ? `== e2e: ${failed.length} of ${results.length} files FAILED: ${failed.map((result) => result.file).join(' ')}` : `== e2e: all ${results.length} files passed`);
  return failed.length ? 1 : 0;
}

for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => {
  for (const pid of runningGroups) endGroup(pid);
  stopServers();
  process.exit(1);
});
let status = 1;
try {
  status = await main();
} finally {
  stopServers();
}
process.exit(status);
