// Bridge replies that wait long, beside many short ones and heavy garbage
// collection: a reply held while the user sits in a file dialog, or while a
// slow query runs, is answered long after its message arrived; the shell
// must still answer it, and every reply after it, without the window going.
// Large messages (an export's content) make the program's own JavaScript
// engine allocate and collect, and the page allocates and drops as much.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { launch, makeHome, ostrelBinary } from './lib/app.mjs';
import { pgRecord } from './lib/servers.mjs';

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-replies-'));
after(() => rmSync(workDir, { recursive: true, force: true }));

// A query that waits twenty seconds on the server, longer than the engine
// keeps an idle context: its reply is held while the page is silent.
const SLOW_QUERY = 'SELECT 7 AS n FROM pg_sleep(20)';

// Runs in the page; the outcome goes to window.__stress. Each cycle makes a
// burst of calls, then holds one slow reply while the page makes no call at
// all, long enough for the engine's idle clean-up to run, then goes on.
const startStress = `
  const [file, slowRecord, exportPath, cycles, answers] = arguments;
  const post = (cmd, args, content) =>
    window.__ostrelBridge
      .call(content === undefined ? JSON.stringify({ cmd, args }) : [JSON.stringify({ cmd, args }), content])
      .then(JSON.parse);
  const stress = (window.__stress = { calls: 0, wrong: [], slow: [], dialogs: 0, cycles: 0, done: false, failed: null });
  const check = (what, right) => (reply) => {
    stress.calls += 1;
    if (!right(reply)) stress.wrong.push([what, JSON.stringify(reply).slice(0, 200)]);
  };
  // Megabytes a message: the program's engine holds each as a string until
  // it collects.
  const content = (n) => ('row ' + n + ',' + 'x'.repeat(1000) + '\\n').repeat(2000);
  let kept = [];
  const churn = () => {
    kept = Array.from({ length: 100000 }, (_, i) => ({ i, text: 'value ' + i }));
  };
  const connectTo = async (id, record) => {
    const config = { id, name: id, ...record };
    const connected = await post('connect', { config });
    if (!connected.ok) throw new Error(connected.error);
    return connected.value;
  };
  const burst = async (connectionId, from, count) => {
    for (let n = from; n < from + count; n += 1) {
      const calls = [
        post('plugin:window|is_maximized').then(check('window', (x) => x.ok && x.value === false)),
        post('execute_query', { connectionId, query: 'SELECT ' + n + ' AS n' })
          .then(check('query', (x) => x.ok && x.value.rows[0][0] === n)),
        post('write_file', { path: exportPath }, content(n)).then(check('write', (x) => x.ok)),
      ];
      if (stress.dialogs < answers) {
        calls.push(post('plugin:dialog|save', { filters: [{ name: 'CSV', extensions: ['csv'] }], defaultPath: 'x.csv' })
          .then((r) => { stress.dialogs += 1; check('dialog', (x) => x.ok && (x.value === null || typeof x.value === 'string'))(r); }));
      }
      churn();
      await Promise.all(calls);
    }
  };
  (async () => {
    const quick = await connectTo('quick', { driver: 'sqlite', host: '', port: 0, username: '', password: '', filePath: file });
    const slow = await connectTo('slow', slowRecord);
    for (let cycle = 0; cycle < cycles; cycle += 1) {
      await burst(quick, cycle * 1000, 60);
      const reply = await post('execute_query', { connectionId: slow, query: ${JSON.stringify(SLOW_QUERY)} });
      stress.slow.push(reply.ok ? reply.value.rows[0][0] : reply.error);
      stress.cycles += 1;
    }
    await burst(quick, cycles * 1000, 60);
    kept = [];
  })().then(() => { stress.done = true; }, (error) => { stress.failed = String(error); stress.done = true; });
`;

// Two cycles crashed the window three runs in five while replies were made in
// the context a message came in. It runs the checked build of the program
// when there is one (test.sh builds it), so a memory error of ours ends the
// window at once; the leaks of the system libraries at exit are not ours.
const checkedBinary = process.env.OSTREL_CHECKED_BINARY;
const checkedEnv = {
  ASAN_OPTIONS: 'abort_on_error=1:detect_leaks=0',
  UBSAN_OPTIONS: `print_stacktrace=1:halt_on_error=1:suppressions=${join(import.meta.dirname, '../sanitizer/ubsan_window.supp')}`,
};
test('long-held replies beside many dialog answers, bridge replies and collections leave the window alive', { timeout: 600000 }, async () => {
  const home = makeHome();
  const answers = join(workDir, 'answers');
  const ANSWERS = 150;
  writeFileSync(answers, Array.from({ length: ANSWERS }, (_, n) => (n % 3 === 0 ? '' : join(workDir, `chosen-${n}.csv`))).join('\n') + '\n');
  const { driver, stop } = await launch({
    home,
    binary: checkedBinary ?? ostrelBinary,
    env: { OSTREL_TEST_DIALOG_ANSWERS: answers, ...(checkedBinary ? checkedEnv : {}) },
  });
  const cycles = Number(process.env.OSTREL_STRESS_CYCLES ?? 2);
  try {
    await driver.executeScript(startStress, join(workDir, 'stress.db'), pgRecord(), join(workDir, 'export.csv'), cycles, ANSWERS);
    const deadline = Date.now() + cycles * 150000;
    let stress = await driver.executeScript('return window.__stress');
    while (!stress.done && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 2000));
      stress = await driver.executeScript('return window.__stress');
    }
    assert.ok(stress.done, `the stress to end: ${JSON.stringify(stress)}`);
    assert.equal(stress.failed, null);
    assert.deepEqual(stress.wrong, []);
    assert.deepEqual(stress.slow, Array(cycles).fill(7));
    assert.equal(stress.dialogs, ANSWERS);
    assert.ok(stress.calls > ANSWERS);
    assert.match(readFileSync(join(workDir, 'export.csv'), 'utf8'), /^row \d+,x/);
    // Alive after it all, and for a while longer: the crash came tens of
    // seconds after the last long wait.
    await new Promise((r) => setTimeout(r, 30000));
    assert.equal(await driver.executeScript('return document.visibilityState'), 'visible');
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
