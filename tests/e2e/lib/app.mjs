// Starts the real ostrel binary under WebKitWebDriver with a throw-away home
// directory, and hands the test a selenium session bound to its web view.
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Builder } from 'selenium-webdriver';
import { page } from './page.mjs';
import { childrenOf } from './processes.mjs';

const root = resolve(import.meta.dirname, '../../..');
export const ostrelBinary = process.env.OSTREL_BINARY ?? join(root, 'build', 'ostrel');
export const artifactsDir = process.env.OSTREL_ARTIFACTS ?? join(root, 'artifacts');

function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitForDriver(url, deadline) {
  while (Date.now() < deadline) {
    try {
      const reply = await fetch(`${url}/status`);
      if (reply.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The driver answers a session's end before the program it started has
// gone; killing the driver then would leave the program running, holding
// the test runner's output open.
async function waitForExit(pids, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (pids.some(alive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  for (const pid of pids.filter(alive)) process.kill(pid, 'SIGTERM');
}

export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'ostrel-e2e-'));
  for (const dir of ['.config', '.local/share', '.cache']) mkdirSync(join(home, dir), { recursive: true });
  return home;
}

// The saved connections the program finds at start, credentials still in the
// file: it reads them as it reads an older file, so a test needs no trip
// through the form.
export function saveConnections(home, records) {
  const dir = join(home, '.local/share', 'app.ostrel.desktop');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  writeFileSync(join(dir, 'connections.json'), JSON.stringify({ saved_connections: records }), { mode: 0o600 });
}

// The text of connections.json once it holds the connection named `name`:
// the program writes it after the form has closed.
export async function savedConnectionsText(driver, home, name) {
  const file = join(home, '.local/share', 'app.ostrel.desktop', 'connections.json');
  const text = () => (existsSync(file) ? readFileSync(file, 'utf8') : '');
  await driver.wait(() => text().includes(JSON.stringify(name)), 10000, `connections.json holds ${name}`);
  return text();
}

// The environment of a program run on `home`: every per-user directory in it.
export function homeEnv(home, env = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_DATA_HOME: join(home, '.local/share'),
    XDG_CACHE_HOME: join(home, '.cache'),
    ...env,
  };
}

// How long a session's end may take before its programs are ended by signal.
const QUIT_WAIT_MS = 20000;

// Launches ostrel; returns { driver, stop }.
export async function launch({ home = makeHome(), env = {}, binary = ostrelBinary } = {}) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: homeEnv(home, env),
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  try {
    await waitForDriver(url, Date.now() + 15000);
    const driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'ostrel',
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      })
      .build();
    // The programs WebKitWebDriver started: ours to end if it leaves them behind.
    const programs = childrenOf(driverProcess.pid);
    const stop = async () => {
      try {
        // Closing the last browsing context closes the window and ends the
        // program, so the driver may report the window as gone. A page that
        // no longer answers keeps the driver from answering at all: its
        // programs are then ended below, or the file would never end.
        const quitting = driver.quit();
        // Past the wait its failure is no longer anybody's to hear.
        quitting.catch(() => undefined);
        await Promise.race([quitting, new Promise((done) => setTimeout(done, QUIT_WAIT_MS).unref())]);
      } catch (error) {
        if (error?.name !== 'NoSuchWindowError') throw error;
      } finally {
        await waitForExit(programs, 10000);
        driverProcess.kill('SIGTERM');
      }
    };
    return { driver, stop, home };
  } catch (error) {
    driverProcess.kill('SIGTERM');
    throw error;
  }
}

// A screenshot of the whole X display (our frameless window is all there is
// on the test server), saved as a test artifact.
export function screenshot(name) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, name);
  execFileSync('import', ['-window', 'root', path]);
  return path;
}

// Starts the program on a home of its own that holds the saved connections
// `records`, for a file whose tests share one program; `end()` stops it and
// removes its home.
export async function startProgram(records) {
  const home = makeHome();
  saveConnections(home, records);
  const program = await launch({ home });
  const end = async () => {
    await program.stop();
    rmSync(home, { recursive: true, force: true });
  };
  return { ui: page(program.driver), program, end };
}

// Runs `body(ui, program)` on a program of its own started as `startProgram`
// does; the program is stopped and its home removed whatever the body does.
export async function withProgram(records, body) {
  const { ui, program, end } = await startProgram(records);
  try {
    await body(ui, program);
  } finally {
    await end();
  }
}
