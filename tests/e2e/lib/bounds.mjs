// Every wait of the end-to-end helpers ends. A bound that passes fails the
// test with what it waited for and a screenshot of the display; when what it
// waited on stopped answering (the window, its driver, the harness), the
// programs behind it are ended too, so nothing else waits on them and the
// file ends. Whatever a file's tests leave running is ended as the file ends.
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { basename, join, resolve } from 'node:path';
import { after } from 'node:test';
import { childrenOf } from './processes.mjs';

const root = resolve(import.meta.dirname, '../../..');

// The bounds, in milliseconds: how long WebKitWebDriver may take to listen,
// and the program to start and show its page (a new session), on a loaded
// machine; how far past the page's script time-out a command may go
// unanswered; a wait given no time of its own; a harness's reply. Long past
// what any step takes, well inside a file's time-out. The bounds' own test
// (bounds.test.mjs) shortens them.
export const limits = {
  driverStartMs: 15000,
  sessionStartMs: 60000,
  commandMarginMs: 15000,
  untimedWaitMs: 60000,
  harnessReplyMs: 60000,
};
export const artifactsDir = process.env.OSTREL_ARTIFACTS ?? join(root, 'artifacts');

// A screenshot of the whole X display (our frameless window is all there is
// on the test server), saved as a test artifact.
export function screenshot(name) {
  mkdirSync(artifactsDir, { recursive: true });
  const path = join(artifactsDir, name);
  execFileSync('import', ['-window', 'root', path], { timeout: 10000 });
  return path;
}

const testFile = basename(process.argv[1] ?? 'e2e', '.test.mjs');
const slug = (text) => text.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 60);

// The error a passed bound fails its test with: what it waited for, how
// long, and where the display's screenshot went.
export function boundError(what, ms, cause) {
  let shot;
  try {
    shot = screenshot(`bound-${testFile}-${slug(what)}.png`);
  } catch (error) {
    shot = `none (${error.message.split('\n')[0]})`;
  }
  const error = new Error(`waited ${ms / 1000} s for ${what}; screenshot: ${shot}`, cause ? { cause } : undefined);
  error.name = 'BoundPassed';
  return error;
}

// The programs the file's tests started: the process trees of launched
// windows and of harnesses, by the process at the top of each.
const programs = new Map();

// Holds `pid` as a program of the file's; the returned function lets it go.
export function holdProgram(pid, name) {
  programs.set(pid, name);
  return () => programs.delete(pid);
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// Ends `pid` and everything below it, at once: each is stopped before its
// children are looked for, so none starts another meanwhile.
export function endTree(pid) {
  const members = [];
  for (const queue = [pid]; queue.length; ) {
    const member = queue.shift();
    try {
      process.kill(member, 'SIGSTOP');
    } catch {
      continue; // gone already
    }
    members.push(member);
    queue.push(...childrenOf(member));
  }
  for (const member of members) {
    try {
      process.kill(member, 'SIGKILL');
    } catch {
      // gone meanwhile
    }
  }
}

// `promise`, or a rejection naming `what` once `ms` have passed without it;
// `stopped()` ends what was waited on. `disarmed()` true means the wait no
// longer matters (its program was stopped on purpose), and the bound
// passes quietly.
export function bounded(promise, ms, what, { stopped = () => {}, disarmed = () => false } = {}) {
  let timer;
  const passed = new Promise((_, reject) => {
    timer = setTimeout(() => {
      if (disarmed()) return reject(new Error(`${what}: no answer from a program already stopped`));
      const error = boundError(what, ms);
      stopped();
      reject(error);
    }, ms);
  });
  return Promise.race([promise, passed]).finally(() => clearTimeout(timer));
}

// What the file leaves running is ended with it, and named.
function endPrograms() {
  const left = [...programs].filter(([pid]) => alive(pid));
  for (const [pid, name] of left) {
    console.error(`# ${name} (${pid}) was still running as the file ended; ended`);
    endTree(pid);
  }
  programs.clear();
}

// Only under the test runner: a benchmark that starts the window has no
// tests to follow. The runner ends a file past its time-out by a signal.
if (process.env.NODE_TEST_CONTEXT) {
  // Registered once the file's own code has run, so it follows the file's
  // own after hooks: a program they stop is not swept away under them.
  setImmediate(() => after(endPrograms));
  for (const signal of ['SIGTERM', 'SIGINT']) {
    process.once(signal, () => {
      endPrograms();
      process.exit(1);
    });
  }
}
