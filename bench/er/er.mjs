// ER diagram benchmark: a SQLite file of TABLES tables holding KEYS foreign
// keys between them, one saved connection to it, the real program under
// WebKitWebDriver. Once the tree has every table's columns, it opens the
// diagram and measures, in the page, the time from the menu click to the
// first frame showing every card and curve; then it pans, zooms and drags a
// card one step per display frame and reports the frame intervals (the zoom
// goes out to the whole drawing and back).
// Run under a display (see run.sh beside this file).
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { launch, makeHome, screenshot } from '../../tests/e2e/lib/app.mjs';
import { By, median, saveSqliteConnection, until } from '../lib/page.mjs';

const tables = Number(process.env.TABLES ?? 200);
const keys = Number(process.env.KEYS ?? 300);
const runs = Number(process.env.RUNS ?? 3);
const steps = Number(process.env.STEPS ?? 120);
const shotName = process.env.SCREENSHOT; // e.g. er-bench.png, saved under artifacts/
const connectionId = '5d1c7e0a-2b3f-4a6d-8e9f-0a1b2c3d4e5f';
const tableName = (t) => `t_${String(t).padStart(3, '0')}`;

// Key k lies in table k mod TABLES and points at another table spread over the set.
function buildDatabase(path) {
  const columnsOf = Array.from({ length: tables }, () => ['id INTEGER PRIMARY KEY', 'name TEXT', 'created DATETIME']);
  for (let k = 0; k < keys; k++) {
    const target = (k * 37 + 11) % tables;
    columnsOf[k % tables].push(`ref_${k} INTEGER REFERENCES ${tableName(target)}(id)`);
  }
  const statements = ['PRAGMA journal_mode=OFF;', 'BEGIN;'];
  columnsOf.forEach((defs, t) => statements.push(`CREATE TABLE ${tableName(t)} (${defs.join(', ')});`));
  statements.push('COMMIT;');
  execFileSync('sqlite3', [path], { input: statements.join('\n') });
}

// Counts the column replies, so the diagram opens once the tree is still.
const countColumns = `
  const probe = (window.__erBench = { columnsDone: 0 });
  const handler = window.__ostrelBridge;
  const post = handler.call.bind(handler);
  handler.call = (message) => {
    const reply = post(message);
    if (message.includes('"cmd":"list_columns"')) {
      const settled = () => probe.columnsDone++;
      reply.then(settled, settled);
    }
    return reply;
  };
`;

// Armed before the menu click: the first frame with every card and curve.
const watchFirstDraw = `
  const probe = window.__erBench;
  probe.clickAt = null; probe.drawnAt = null;
  document.addEventListener('click', () => { if (probe.clickAt === null) probe.clickAt = performance.now(); }, { capture: true, once: true });
  const frame = () => {
    const cards = document.querySelectorAll('[data-er-card]').length;
    const edges = document.querySelectorAll('[data-er-edge]').length;
    if (cards >= ${tables} && edges >= ${keys}) {
      // The next frame callback comes after the frame that showed them.
      requestAnimationFrame(() => { probe.drawnAt = performance.now(); });
      return;
    }
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

// One gesture, one input event per display frame; resolves with the
// intervals between the frames.
const gesture = `
  const [kind, steps, done] = arguments;
  const svg = document.querySelector('[data-testid="er-canvas"]');
  const box = svg.getBoundingClientRect();
  const card = document.querySelector('[data-er-card]');
  const cardBox = card.getBoundingClientRect();
  const start = kind === 'drag'
    ? { x: cardBox.left + 40, y: cardBox.top + 10, target: card.querySelector('rect:nth-of-type(2)') }
    : { x: box.left + box.width - 20, y: box.top + box.height - 20, target: svg };
  const mouse = (type, x, y, target) =>
    target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }));
  const moves = kind === 'pan' || kind === 'drag';
  if (moves) mouse('mousedown', start.x, start.y, start.target);
  let handling = 0;
  const intervals = [];
  let last = null;
  let step = 0;
  const frame = (time) => {
    if (last !== null) intervals.push(time - last);
    last = time;
    if (step === steps) {
      if (moves) mouse('mouseup', start.x, start.y, svg);
      done({ intervals, handling });
      return;
    }
    step++;
    const began = performance.now();
    if (kind === 'idle') { /* frames only: what the display gives with nothing to do */ }
    else if (kind === 'zoom') svg.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: step <= steps / 2 ? 20 : -20, clientX: start.x, clientY: start.y }));
    else mouse('mousemove', start.x - step * 3, start.y - step * 2, svg);
    handling = Math.max(handling, performance.now() - began);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

async function waitForTree(driver) {
  const row = await driver.wait(until.elementLocated(By.css(`[data-connection-id="${connectionId}"] button`)), 20000);
  await row.click();
  const database = await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="database"]')), 20000);
  await driver.executeScript(countColumns);
  await database.click();
  await driver.wait(async () => driver.executeScript(`return window.__erBench.columnsDone >= ${tables}`), 120000, 'every column list arrives');
  // The last batched tree write lands.
  await driver.sleep(500);
  return database;
}

async function openDiagram(driver, database) {
  await driver.executeScript(
    `const box = arguments[0].getBoundingClientRect();
     arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: box.left + 20, clientY: box.top + 5 }));`,
    database,
  );
  const entry = await driver.wait(until.elementLocated(By.xpath(`//*[@role="menuitem"][normalize-space(.)='ER diagram']`)), 10000);
  await driver.executeScript(watchFirstDraw);
  await entry.click();
  await driver.wait(async () => driver.executeScript('return window.__erBench.drawnAt !== null'), 60000, 'the diagram draws');
  return driver.executeScript('const p = window.__erBench; return p.drawnAt - p.clickAt;');
}

const summary = ({ intervals, handling }) => {
  const sorted = [...intervals].sort((a, b) => a - b);
  return {
    max: sorted[sorted.length - 1],
    p95: sorted[Math.floor(sorted.length * 0.95)],
    median: sorted[sorted.length >> 1],
    over32: intervals.filter((ms) => ms > 32).length,
    handling,
  };
};

async function oneRun(file, index) {
  const home = makeHome();
  saveSqliteConnection(home, { id: connectionId, file });
  const { driver, stop } = await launch({ home });
  try {
    const database = await waitForTree(driver);
    const firstDrawMs = await openDiagram(driver, database);
    const frames = {};
    for (const kind of ['idle', 'pan', 'zoom', 'drag']) frames[kind] = summary(await driver.executeAsyncScript(gesture, kind, steps));
    if (shotName && index === 0) screenshot(shotName);
    return { firstDrawMs, frames };
  } finally {
    await stop();
  }
}

const workDir = makeHome();
const file = join(workDir, 'er-bench.db');
buildDatabase(file);
console.log(`database: ${tables} tables, ${keys} foreign keys (${resolve(file)})`);

const results = [];
for (let i = 0; i < runs; i++) {
  const figures = await oneRun(file, i);
  results.push(figures);
  const frames = Object.entries(figures.frames)
    .map(([kind, f]) => `${kind} max ${f.max.toFixed(1)} ms / p95 ${f.p95.toFixed(1)} ms / median ${f.median.toFixed(1)} ms (${f.over32} over 32 ms, longest event ${f.handling.toFixed(1)} ms)`)
    .join('; ');
  console.log(`run ${i + 1}: first draw ${figures.firstDrawMs.toFixed(0)} ms; ${frames}`);
}
const firstDraws = results.map((r) => r.firstDrawMs);
console.log(`first draw: median ${median(firstDraws).toFixed(0)} ms, max ${Math.max(...firstDraws).toFixed(0)} ms (aim < 500 ms, ratio ${(median(firstDraws) / 500).toFixed(2)})`);
const idleMedian = median(results.map((r) => r.frames.idle.median));
console.log(`idle frames: median ${idleMedian.toFixed(1)} ms (what this display gives with nothing to draw)`);
for (const kind of ['pan', 'zoom', 'drag']) {
  const worst = Math.max(...results.map((r) => r.frames[kind].max));
  const over = results.reduce((sum, r) => sum + r.frames[kind].over32, 0);
  console.log(`${kind}: longest frame ${worst.toFixed(1)} ms over ${runs} x ${steps} frames, ${over} over 32 ms (aim none; ratio ${(worst / 32).toFixed(2)})`);
}
