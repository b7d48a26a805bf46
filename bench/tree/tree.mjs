// Tree benchmark: a SQLite file of TABLES tables with COLUMNS columns each,
// one saved connection to it, the real program under WebKitWebDriver. In the
// page it measures the time from the click on the database to every table
// being in the tree, the time until all columns have arrived, and the longest
// main-thread task meanwhile (long-task entries where the engine has them, and
// always the longest gap of a timer chain and between animation frames).
// Run under a display (see run.sh beside this file).
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { launch, makeHome, screenshot } from '../../tests/e2e/lib/app.mjs';
import { By, median, saveSqliteConnection, until } from '../lib/page.mjs';

const tables = Number(process.env.TABLES ?? 2000);
const columns = Number(process.env.COLUMNS ?? 10);
const runs = Number(process.env.RUNS ?? 3);
const shotName = process.env.SCREENSHOT; // e.g. tree-bench.png, saved under artifacts/
const connectionId = '0b7a3c52-6f1e-4c1d-9a2b-5d7e8f901234';
const types = ['INTEGER', 'TEXT', 'REAL', 'BLOB', 'NUMERIC', 'VARCHAR(40)', 'DATETIME', 'BOOLEAN', 'DECIMAL(10,2)'];

function buildDatabase(path) {
  const statements = ['PRAGMA journal_mode=OFF;', 'BEGIN;'];
  for (let t = 0; t < tables; t++) {
    const name = `table_${String(t).padStart(4, '0')}`;
    const defs = ['id INTEGER PRIMARY KEY'];
    for (let c = 1; c < columns; c++) defs.push(`col_${c} ${types[(t + c) % types.length]}`);
    statements.push(`CREATE TABLE ${name} (${defs.join(', ')});`);
    statements.push(`INSERT INTO ${name} (id) VALUES (1), (2), (3);`);
  }
  statements.push('COMMIT;');
  execFileSync('sqlite3', [path], { input: statements.join('\n') });
}

// Installed in the page before the click: counts list_columns calls through
// the bridge, and watches the main thread.
const installProbe = `
  const probe = (window.__treeBench = {
    clickAt: null, tablesAt: null, columnsDoneAt: null, calls: 0, done: 0, inFlight: 0, peakInFlight: 0,
    longTasks: [], timerGap: 0, columnsGap: 0, frameGap: 0, bigGaps: [], stopped: false, longTaskSupported: false,
  });
  const handler = window.__ostrelBridge;
  const post = handler.call.bind(handler);
  handler.call = (message) => {
    const reply = post(message);
    if (message.includes('"cmd":"list_columns"')) {
      probe.calls++;
      probe.peakInFlight = Math.max(probe.peakInFlight, ++probe.inFlight);
      const settled = () => { probe.inFlight--; probe.done++; probe.columnsDoneAt = performance.now(); };
      reply.then(settled, settled);
    }
    return reply;
  };
  document.addEventListener('click', () => { if (probe.clickAt === null) probe.clickAt = performance.now(); }, true);
  try {
    probe.longTaskSupported = PerformanceObserver.supportedEntryTypes.includes('longtask');
    if (probe.longTaskSupported) {
      new PerformanceObserver((list) => { for (const e of list.getEntries()) probe.longTasks.push(e.duration); })
        .observe({ type: 'longtask' });
    }
  } catch { /* no observer */ }
  let lastTick = performance.now();
  const tick = () => {
    const now = performance.now();
    if (probe.clickAt !== null) {
      probe.timerGap = Math.max(probe.timerGap, now - lastTick);
      // A gap that starts after the tables are in counts towards the column load.
      if (probe.tablesAt !== null && lastTick > probe.tablesAt) probe.columnsGap = Math.max(probe.columnsGap, now - lastTick);
      if (now - lastTick > 50) probe.bigGaps.push([Math.round(lastTick - probe.clickAt), Math.round(now - lastTick)]);
    }
    lastTick = now;
    if (!probe.stopped) setTimeout(tick, 0);
  };
  setTimeout(tick, 0);
  let lastFrame = null;
  const frame = (time) => {
    if (lastFrame !== null && probe.clickAt !== null) probe.frameGap = Math.max(probe.frameGap, time - lastFrame);
    lastFrame = time;
    const list = document.querySelector('[data-tree-connection] [data-row-count]');
    if (probe.tablesAt === null && list && Number(list.dataset.rowCount) >= ${tables + 1}
        && list.querySelector('[data-node="table"]')) {
      probe.tablesAt = performance.now();
    }
    if (!probe.stopped) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

async function oneRun(file, index) {
  const home = makeHome();
  saveSqliteConnection(home, { id: connectionId, file });
  const { driver, stop } = await launch({ home });
  try {
    const row = await driver.wait(until.elementLocated(By.css(`[data-connection-id="${connectionId}"] button`)), 20000);
    await row.click();
    const database = await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="database"]')), 20000);
    await driver.executeScript(installProbe);
    await database.click();
    await driver.wait(
      async () => driver.executeScript(`const p = window.__treeBench; return p.tablesAt !== null && p.done >= ${tables};`),
      120000,
    );
    // Let the last batched write land before stopping the watch.
    await driver.sleep(300);
    const idle = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const p = window.__treeBench;
      const busy = { timerGap: p.timerGap, columnsGap: p.columnsGap, frameGap: p.frameGap, bigGaps: p.bigGaps };
      p.timerGap = 0; p.frameGap = 0; p.bigGaps = [];
      setTimeout(() => {
        const quiet = { timerGap: p.timerGap, frameGap: p.frameGap };
        Object.assign(p, busy);
        done(quiet);
      }, 2000);`);
    const figures = await driver.executeScript(`
      const p = window.__treeBench; p.stopped = true;
      return { tablesMs: p.tablesAt - p.clickAt, columnsMs: p.columnsDoneAt - p.clickAt, calls: p.calls,
               peakInFlight: p.peakInFlight, longTaskSupported: p.longTaskSupported,
               longestTask: p.longTasks.length ? Math.max(...p.longTasks) : 0, longTasks: p.longTasks.length,
               timerGap: p.timerGap, columnsGap: p.columnsGap, frameGap: p.frameGap, bigGaps: p.bigGaps };`);
    if (shotName && index === 0) screenshot(shotName);
    return { ...figures, idleTimerGap: idle.timerGap, idleFrameGap: idle.frameGap };
  } finally {
    await stop();
  }
}

const workDir = makeHome();
const file = join(workDir, 'tree-bench.db');
const built = Date.now();
buildDatabase(file);
console.log(`database: ${tables} tables x ${columns} columns, built in ${Date.now() - built} ms (${resolve(file)})`);

const results = [];
for (let i = 0; i < runs; i++) {
  const figures = await oneRun(file, i);
  results.push(figures);
  console.log(
    `run ${i + 1}: tables shown ${figures.tablesMs.toFixed(0)} ms, all columns ${figures.columnsMs.toFixed(0)} ms, ` +
      `list_columns calls ${figures.calls} (peak ${figures.peakInFlight} in flight), ` +
      `longest timer gap ${figures.timerGap.toFixed(0)} ms (${figures.columnsGap.toFixed(0)} ms after the tables were in), ` +
      `longest frame gap ${figures.frameGap.toFixed(0)} ms` +
      (figures.longTaskSupported ? `, long tasks ${figures.longTasks} (longest ${figures.longestTask.toFixed(0)} ms)` : ''),
  );
  const gaps = figures.bigGaps.map(([at, ms]) => `${ms} ms at +${at} ms`);
  console.log(`  timer gaps over 50 ms: ${gaps.length ? gaps.join(', ') : 'none'}`);
  console.log(`  idle afterwards (2 s): longest timer gap ${figures.idleTimerGap.toFixed(0)} ms, longest frame gap ${figures.idleFrameGap.toFixed(0)} ms`);
}
const pick = (key) => results.map((r) => r[key]);
console.log(`long-task entries supported by the engine: ${results[0].longTaskSupported ? 'yes' : 'no (gap monitors only)'}`);
console.log(`tables shown: median ${median(pick('tablesMs')).toFixed(0)} ms, max ${Math.max(...pick('tablesMs')).toFixed(0)} ms (aim < 300 ms)`);
console.log(`all columns loaded: median ${median(pick('columnsMs')).toFixed(0)} ms`);
console.log(
  `longest main-thread task (timer gap): median ${median(pick('timerGap')).toFixed(0)} ms, max ${Math.max(...pick('timerGap')).toFixed(0)} ms (aim < 50 ms)`,
);
console.log(
  `  of which while only the columns load (after the tables are in): median ${median(pick('columnsGap')).toFixed(0)} ms, max ${Math.max(...pick('columnsGap')).toFixed(0)} ms`,
);
console.log(`longest frame gap: median ${median(pick('frameGap')).toFixed(0)} ms, max ${Math.max(...pick('frameGap')).toFixed(0)} ms`);
console.log(`peak list_columns in flight: ${Math.max(...pick('peakInFlight'))}`);
