// Starts the real ostrel binary under WebKitWebDriver with a throw-away home
// directory, and hands the test a selenium session bound to its web view:
// every command it sends and every wait on it ends within a bound
// (tests/e2e/lib/bounds.mjs).
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Builder, WebElementPromise } from 'selenium-webdriver';
import { boundError, bounded, endTree, holdProgram, limits } from './bounds.mjs';
import { page } from './page.mjs';
import { childrenOf } from './processes.mjs';

export { artifactsDir, screenshot } from './bounds.mjs';

const root = resolve(import.meta.dirname, '../../..');
export const ostrelBinary = process.env.OSTREL_BINARY ?? join(root, 'build', 'ostrel');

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

// The page's script time-out until a test sets its own (WebDriver's default).
const DEFAULT_SCRIPT_MS = 30000;

async function waitForDriver(url) {
  const deadline = Date.now() + limits.driverStartMs;
  while (Date.now() < deadline) {
    try {
      const reply = await fetch(`${url}/status`, { signal: AbortSignal.timeout(2000) });
      if (reply.ok) return;
    } catch {
      // not listening yet, or not answering
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw boundError(`WebKitWebDriver to answer at ${url}`, limits.driverStartMs);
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
// the test runner's output open. What outlives the wait is ended.
async function waitForExit(pids, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (pids.some(alive) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  for (const pid of pids.filter(alive)) endTree(pid);
}

const described = (command) => {
  const parameters = command.getParameters();
  const detail = parameters.script ?? parameters.value ?? parameters.text ?? '';
  return `${command.getName()}${detail ? ` (${String(detail).replace(/\s+/g, ' ').slice(0, 100)})` : ''}`;
};

// Bounds every command the session sends by the page's script time-out and
// a margin (a command that outlives it will never be answered: its programs
// are ended), and gives every wait that times out a screenshot.
function boundSession(driver, { stopped, disarmed }) {
  let scriptMs = DEFAULT_SCRIPT_MS;
  const execute = driver.execute.bind(driver);
  driver.execute = (command) => {
    if (command.getName() === 'setTimeout' && typeof command.getParameters().script === 'number') scriptMs = command.getParameters().script;
    const ms = scriptMs + limits.commandMarginMs;
    return bounded(execute(command), ms, `the window's answer to ${described(command)}`, { stopped, disarmed });
  };
  const wait = driver.wait.bind(driver);
  driver.wait = (condition, timeout, message, pollTimeout) => {
    // A wait given no time (selenium's wait for ever) gets one too.
    const ms = timeout || limits.untimedWaitMs;
    const waiting = wait(condition, ms, message, pollTimeout);
    const shown = waiting.catch((error) => {
      if (error?.name !== 'TimeoutError' || disarmed()) throw error;
      const what = error.message.replace(/\n?(Wait timed out|Timed out waiting for promise to resolve) after \d+ms$/, '');
      throw boundError(what.replace(/\s+/g, ' ').trim() || 'a condition on the page', ms, error);
    });
    return waiting instanceof WebElementPromise ? new WebElementPromise(driver, shown) : shown;
  };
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
    // Its errors, and the program's, pass through this process: a driver
    // left running by a test process that was ended never holds the test
    // runner's output open.
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  driverProcess.stderr.on('data', (chunk) => process.stderr.write(chunk));
  const letGo = holdProgram(driverProcess.pid, 'WebKitWebDriver and its window');
  let stopping = false;
  let ended = false;
  const end = () => {
    ended = true;
    endTree(driverProcess.pid);
  };
  const disarmed = () => stopping;
  try {
    await waitForDriver(url);
    const session = new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'ostrel',
        'webkitgtk:browserOptions': { binary, args: ['--automation'] },
      })
      .build();
    const driver = await bounded(session, limits.sessionStartMs, `the program to start and show its page (${binary})`, { stopped: end });
    boundSession(driver, { stopped: end, disarmed });
    // The programs WebKitWebDriver started: ours to end if it leaves them behind.
    const programs = childrenOf(driverProcess.pid);
    const stop = async () => {
      if (stopping) return;
      stopping = true;
      try {
        // Closing the last browsing context closes the window and ends the
        // program, so the driver may report the window as gone. A page that
        // no longer answers keeps the driver from answering at all: its
        // programs are then ended below, or the file would never end. A
        // session a bound has ended already answers nothing.
        const quitting = driver.quit();
        // Past the wait its failure is no longer anybody's to hear.
        quitting.catch(() => undefined);
        if (!ended) await Promise.race([quitting, new Promise((done) => setTimeout(done, QUIT_WAIT_MS).unref())]);
      } catch (error) {
        if (error?.name !== 'NoSuchWindowError' && !ended) throw error;
      } finally {
        await waitForExit(programs, 10000);
        driverProcess.kill('SIGTERM');
        await waitForExit([driverProcess.pid], 5000);
        letGo();
      }
    };
    return { driver, stop, home };
  } catch (error) {
    end();
    letGo();
    throw error;
  }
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
