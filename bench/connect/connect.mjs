// First-connection benchmark: two saved SQLite connections, the real program
// under WebKitWebDriver. In the page it measures the time from the click on a
// saved connection to the first frame that shows its tree, for the first
// connection after start and for a second one in the same run, and how much
// of it each bridge command took, so the first connection's extra time can be
// told apart from the page's own work. BINARY=path/to/another/ostrel runs
// that build instead (the before of a change). Run under a display and a
// session bus with a keyring (see run.sh beside this file).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, makeHome, saveConnections } from '../../tests/e2e/lib/app.mjs';
import { By, median, until } from '../lib/page.mjs';

const runs = Number(process.env.RUNS ?? 5);
const binary = process.env.BINARY;
const ids = ['5e0c1d2a-0b7a-4c1d-9a2b-000000000001', '5e0c1d2a-0b7a-4c1d-9a2b-000000000002'];

const recordsOf = (files) =>
  files.map((file, i) => ({ id: ids[i], name: `bench ${i + 1}`, driver: 'sqlite', host: '', port: 0, username: '', database: '', filePath: file }));

// Installed before each click: the click's time, every bridge call's command
// and times, and the first frame that holds the connection's tree.
const installProbe = (id) => `
  const probe = (window.__connectBench = { clickAt: null, shownAt: null, calls: [] });
  const handler = window.__ostrelBridge;
  if (!handler.__benchWrapped) {
    const post = handler.call.bind(handler);
    handler.call = (message) => {
      const p = window.__connectBench;
      const text = typeof message === 'string' ? message : message[0];
      const cmd = /"cmd":"([^"]+)"/.exec(text)?.[1] ?? '?';
      const call = { cmd, sentAt: performance.now(), doneAt: null };
      if (p.clickAt !== null && p.shownAt === null) p.calls.push(call);
      const reply = post(message);
      const settled = () => { call.doneAt = performance.now(); };
      reply.then(settled, settled);
      return reply;
    };
    handler.__benchWrapped = true;
  }
  document.addEventListener('click', () => { if (probe.clickAt === null) probe.clickAt = performance.now(); }, { capture: true, once: true });
  const selector = '[data-tree-connection="${id}"] [data-node="database"]';
  const observer = new MutationObserver(() => {
    if (probe.inDomAt === null && document.querySelector(selector)) { probe.inDomAt = performance.now(); observer.disconnect(); }
  });
  probe.inDomAt = null;
  observer.observe(document.body, { childList: true, subtree: true });
  probe.gaps = [];
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    if (probe.clickAt !== null && now - last > 50) probe.gaps.push([Math.round(last - probe.clickAt), Math.round(now - last)]);
    last = now;
    if (probe.shownAt === null) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  const frame = () => {
    if (document.querySelector('[data-tree-connection="${id}"] [data-node="database"]')) {
      probe.shownAt = performance.now();
      return;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

async function timeClick(driver, id) {
  const row = await driver.wait(until.elementLocated(By.css(`[data-connection-id="${id}"] button`)), 20000);
  await driver.executeScript(installProbe(id));
  await row.click();
  await driver.wait(async () => driver.executeScript('return window.__connectBench.shownAt !== null;'), 20000);
  return driver.executeScript(`
    const p = window.__connectBench;
    return { shownMs: p.shownAt - p.clickAt, inDomMs: p.inDomAt - p.clickAt, gaps: p.gaps,
             calls: p.calls.map((c) => ({ cmd: c.cmd, at: c.sentAt - p.clickAt, ms: (c.doneAt ?? p.shownAt) - c.sentAt })),
             marks: performance.getEntriesByType('mark').filter((m) => m.startTime > p.clickAt)
               .map((m) => ({ name: m.name, at: m.startTime - p.clickAt })) };`);
}

async function oneRun(files) {
  const home = makeHome();
  saveConnections(home, recordsOf(files));
  const { driver, stop } = await launch({ home, ...(binary ? { binary } : {}) });
  try {
    // Let the start settle, so the click does not race the first frames.
    await driver.wait(until.elementLocated(By.css(`[data-connection-id="${ids[1]}"] button`)), 20000);
    await driver.sleep(500);
    const first = await timeClick(driver, ids[0]);
    await driver.sleep(500);
    const later = await timeClick(driver, ids[1]);
    return { first, later };
  } finally {
    await stop();
  }
}

const callsText = ({ calls, marks, inDomMs, gaps }) =>
  [`in the DOM +${inDomMs.toFixed(0)}`, ...gaps.map(([at, ms]) => `busy ${ms} ms at +${at}`), ...calls.map((c) => `${c.cmd} +${c.at.toFixed(0)} ${c.ms.toFixed(0)} ms`), ...marks.map((m) => `${m.name} +${m.at.toFixed(0)}`)].join(', ');

const workDir = makeHome();
const files = ids.map((_, i) => join(workDir, `connect-bench-${i + 1}.db`));
for (const file of files) execFileSync('sqlite3', [file], { input: 'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);' });

const results = [];
for (let i = 0; i < runs; i++) {
  const figures = await oneRun(files);
  results.push(figures);
  console.log(`run ${i + 1}: first ${figures.first.shownMs.toFixed(0)} ms, later ${figures.later.shownMs.toFixed(0)} ms`);
  console.log(`  first: ${callsText(figures.first)}`);
  console.log(`  later: ${callsText(figures.later)}`);
}
const pick = (key) => results.map((r) => r[key].shownMs);
const range = (values) => `median ${median(values).toFixed(0)} ms (${Math.min(...values).toFixed(0)}-${Math.max(...values).toFixed(0)})`;
console.log(`click to tree, first connection after start: ${range(pick('first'))}`);
console.log(`click to tree, a later connection:           ${range(pick('later'))}`);
console.log(`first / later: ${(median(pick('first')) / median(pick('later'))).toFixed(2)}x`);
