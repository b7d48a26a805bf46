// The helpers' bounds on planted hangs: a file of tests that each wait on
// something that never comes (a harness call to a server that never
// answers, an element the page never shows, a driver that stops answering,
// a program that never starts) runs with the bounds shortened. Each of its
// tests fails naming what it waited for and leaves a screenshot; the file
// ends, and none of the programs it started is left running.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

const lib = (name) => pathToFileURL(join(import.meta.dirname, 'lib', name)).href;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-bounds-'));
after(() => rmSync(workDir, { recursive: true, force: true }));

const neverStarts = join(workDir, 'never-starts');
writeFileSync(neverStarts, '#!/bin/sh\nexec sleep 600\n');
chmodSync(neverStarts, 0o755);

const planted = `
import { createServer } from 'node:net';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { launch } from '${lib('app.mjs')}';
import { limits } from '${lib('bounds.mjs')}';
import { Harness } from '${lib('harness.mjs')}';
import { page } from '${lib('page.mjs')}';
import { childrenOf } from '${lib('processes.mjs')}';

Object.assign(limits, { harnessReplyMs: 3000, sessionStartMs: 5000, commandMarginMs: 3000 });

test('a harness call to a server that takes the connection and never answers', async () => {
  const sockets = [];
  const silent = createServer((socket) => sockets.push(socket));
  await new Promise((done) => silent.listen(0, '127.0.0.1', done));
  const harness = new Harness();
  try {
    const config = { id: 'silent', name: 'silent', driver: 'postgres', host: '127.0.0.1', port: silent.address().port,
                     username: 'nobody', password: 'secret', database: 'none', sslMode: 'disable' };
    await harness.call('connect', { config });
  } finally {
    await harness.close();
    for (const socket of sockets) socket.destroy();
    silent.close();
  }
});

test('a wait for an element the page never shows', async () => {
  const { driver, stop } = await launch();
  try {
    await page(driver).waitFor('#never-there', 2000);
  } finally {
    await stop();
  }
});

test('a command to a driver that stops answering', async () => {
  const { driver, stop } = await launch();
  try {
    await page(driver).waitFor('body');
    await driver.manage().setTimeouts({ script: 1000 });
    const [webDriver] = childrenOf(process.pid).filter((pid) => readFileSync('/proc/' + pid + '/comm', 'utf8').trim() === 'WebKitWebDriver');
    process.kill(webDriver, 'SIGSTOP');
    await driver.executeScript('return "an answer"');
  } finally {
    await stop();
  }
});

test('a program that never starts', async () => {
  const { stop } = await launch({ binary: ${JSON.stringify(neverStarts)} });
  await stop();
});
`;

// The processes of this file's session ("pid name"), which the runner gives
// this file alone, but for the session bus's own services, which the first
// window on the bus starts.
const SESSION_SERVICES = new Set(['dbus-daemon', 'gnome-keyring-d', 'at-spi-bus-laun', 'at-spi2-registr']);
function sessionProcesses() {
  const stat = (pid) => readFileSync(`/proc/${pid}/stat`, 'utf8');
  const session = (text) => text.slice(text.lastIndexOf(')') + 2).split(' ')[3];
  const own = session(stat('self'));
  const found = [];
  for (const pid of readdirSync('/proc').filter((entry) => /^\d+$/.test(entry))) {
    try {
      const text = stat(pid);
      const name = text.slice(text.indexOf('(') + 1, text.lastIndexOf(')'));
      const state = text.slice(text.lastIndexOf(')') + 2, text.lastIndexOf(')') + 3);
      if (session(text) === own && state !== 'Z' && !SESSION_SERVICES.has(name)) found.push(`${pid} ${name}`);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

test('each planted hang fails its test naming what it waited for, with a screenshot, and leaves nothing running', async () => {
  const file = join(workDir, 'planted.test.mjs');
  writeFileSync(file, planted);
  const artifacts = join(workDir, 'artifacts');
  const env = { ...process.env, OSTREL_ARTIFACTS: artifacts };
  // A test file of its own, not one of this runner's.
  delete env.NODE_TEST_CONTEXT;
  const before = new Set(sessionProcesses());
  const child = spawn(process.execPath, ['--test', '--test-reporter=tap', file], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  // However the bounds fare, this test ends: a file still running after
  // this long has hung, which the assertions below then say.
  const limit = setTimeout(() => child.kill('SIGKILL'), 5 * 60000);
  const [status, signal] = await new Promise((done) => child.once('close', (code, killed) => done([code, killed])));
  clearTimeout(limit);
  assert.equal(signal, null, `the planted file hung and was ended:\n${output}`);
  assert.notEqual(status, 0, output);

  const expected = [
    ["a harness call to a server that takes the connection and never answers", "waited 3 s for the harness's reply to connect"],
    ['a wait for an element the page never shows', 'waited 2 s for Waiting for element to be located By(css selector, #never-there)'],
    ['a command to a driver that stops answering', `waited 4 s for the window's answer to executeScript (return "an answer")`],
    ['a program that never starts', 'waited 5 s for the program to start and show its page'],
  ];
  for (const [name, named] of expected) {
    assert.match(output, new RegExp(`not ok \\d+ - ${name}`), output);
    assert.ok(output.includes(named), `${name}: ${named}\n${output}`);
  }
  assert.ok(!output.includes('"password":"secret"'), 'the harness request is named without its password');
  const shots = existsSync(artifacts) ? readdirSync(artifacts).filter((name) => name.startsWith('bound-planted-')) : [];
  assert.equal(shots.length, expected.length, `one screenshot a planted hang: ${shots.join(', ')}`);
  // A program killed as the file ended may take a moment to be gone.
  const left = () => sessionProcesses().filter((member) => !before.has(member));
  for (const deadline = Date.now() + 10000; left().length && Date.now() < deadline; ) await sleep(100);
  assert.deepEqual(left(), [], 'nothing the planted file started is left running');
});
