// Editor benchmark: a SQLite file of TABLES tables with COLUMNS columns each,
// one saved connection to it, the real program under WebKitWebDriver. In the
// page it measures, for the first query tab of a session and for later ones,
// the time from the tab appearing to its editor taking the keyboard and from
// a key press to the character being drawn; then, with the tables and their
// columns loaded, the time from a key press to the completion list being
// shown, after FROM (tables only) and after SELECT (every column too).
// Run under a display (see run.sh beside this file).
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { launch, makeHome } from '../../tests/e2e/lib/app.mjs';
import { By, Key, median, saveSqliteConnection, until } from '../lib/page.mjs';

const tables = Number(process.env.TABLES ?? 2000);
const columns = Number(process.env.COLUMNS ?? 10);
const runs = Number(process.env.RUNS ?? 3);
const laterTabs = Number(process.env.LATER_TABS ?? 5);
const completions = Number(process.env.COMPLETIONS ?? 5);
const connectionId = '5d1c2b3a-0e4f-4a6b-8c9d-7e6f5a4b3c21';

function buildDatabase(path) {
  const statements = ['PRAGMA journal_mode=OFF;', 'BEGIN;'];
  for (let t = 0; t < tables; t++) {
    const defs = ['id INTEGER PRIMARY KEY'];
    for (let c = 1; c < columns; c++) defs.push(`col_${c} TEXT`);
    statements.push(`CREATE TABLE table_${String(t).padStart(4, '0')} (${defs.join(', ')});`);
  }
  statements.push('COMMIT;');
  execFileSync('sqlite3', [path], { input: statements.join('\n') });
}

const saveConnection = (home, file) => saveSqliteConnection(home, { id: connectionId, file, database: file });

// Watches, on every animation frame, for a new tab, for the editor taking the
// focus, for typed text being drawn and for the completion list; key presses
// are stamped as they reach the page.
const installProbe = `
  const probe = (window.__editorBench = { tabs: 0, tabAt: null, focusAt: null, keyAt: null, drawnAt: null, listAt: null, expect: null });
  window.addEventListener('keydown', () => { probe.keyAt = performance.now(); probe.drawnAt = null; probe.listAt = null; }, true);
  const frame = () => {
    const now = performance.now();
    const count = document.querySelectorAll('[role="tab"]').length;
    if (count > probe.tabs) { probe.tabs = count; probe.tabAt = now; probe.focusAt = null; }
    const editor = document.querySelector('[data-testid="query-editor"]');
    if (probe.focusAt === null && editor && editor.contains(document.activeElement)) probe.focusAt = now;
    if (probe.keyAt !== null && probe.drawnAt === null && probe.expect !== null) {
      const text = [...document.querySelectorAll('[data-testid="query-editor"] .view-line')].map((l) => l.textContent).join('');
      if (text.replace(/\\u00a0/g, ' ').endsWith(probe.expect)) probe.drawnAt = now;
    }
    if (probe.keyAt !== null && probe.listAt === null && document.querySelector('.suggest-widget.visible .monaco-list-row')) probe.listAt = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
`;

const read = (driver, script) => driver.executeScript(`const p = window.__editorBench; ${script}`);
const waitFor = (driver, condition, what) =>
  driver.wait(async () => read(driver, `return ${condition};`), 60000, what);

// From the tab appearing to the editor's focus, and from a key to its drawing.
async function measureTab(driver, open) {
  const before = await read(driver, 'return p.tabs;');
  await open();
  await waitFor(driver, `p.tabs > ${before} && p.focusAt !== null`, 'the editor takes the focus');
  const ready = await read(driver, 'return p.focusAt - p.tabAt;');
  await read(driver, "p.expect = 'x'; return 0;");
  await driver.switchTo().activeElement().sendKeys('x');
  await waitFor(driver, 'p.drawnAt !== null', 'the keystroke is drawn');
  const drawn = await read(driver, 'return p.drawnAt - p.keyAt;');
  return { ready, drawn, total: ready + drawn };
}

async function measureCompletion(driver, text) {
  const input = driver.switchTo().activeElement();
  await input.sendKeys(Key.ESCAPE);
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await input.sendKeys(Key.BACK_SPACE, text.trimEnd(), Key.ESCAPE);
  await read(driver, 'p.expect = null; return 0;');
  await input.sendKeys(' ');
  await waitFor(driver, 'p.listAt !== null', `the completion list after "${text}"`);
  return read(driver, 'return p.listAt - p.keyAt;');
}

async function oneRun(file) {
  const home = makeHome();
  saveConnection(home, file);
  const { driver, stop } = await launch({ home });
  try {
    const row = await driver.wait(until.elementLocated(By.css(`[data-connection-id="${connectionId}"] button`)), 20000);
    const paint = await driver.executeScript(
      "return performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')?.startTime ?? null",
    );
    await driver.executeScript(installProbe);
    const first = await measureTab(driver, () => row.click());
    const firstSincePaint = paint === null ? null : await read(driver, `return p.focusAt - ${paint};`);
    const later = [];
    for (let i = 0; i < laterTabs; i++) {
      later.push(await measureTab(driver, () => driver.findElement(By.css('button[title="New Query Tab"]')).click()));
    }

    const database = await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="database"]')), 20000);
    await database.click();
    // Every table's columns are in once the SELECT list names the last table's.
    await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="table"]')), 60000);
    await (await driver.findElement(By.css('[data-testid="query-editor"] .view-lines'))).click();
    const fromTimes = [];
    const selectTimes = [];
    await driver.sleep(3000);
    for (let i = 0; i < completions; i++) fromTimes.push(await measureCompletion(driver, 'SELECT * FROM'));
    for (let i = 0; i < completions; i++) selectTimes.push(await measureCompletion(driver, 'SELECT'));
    return { paint, first, firstSincePaint, later, fromTimes, selectTimes };
  } finally {
    await stop();
  }
}

const ms = (value) => (value === null ? 'n/a' : `${value.toFixed(0)} ms`);
const ratio = (value, aim) => `${(value / aim).toFixed(2)} of the aim`;

const workDir = makeHome();
const file = join(workDir, 'editor-bench.db');
buildDatabase(file);
console.log(`database: ${tables} tables x ${columns} columns (${resolve(file)})`);

const results = [];
for (let i = 0; i < runs; i++) {
  const run = await oneRun(file);
  results.push(run);
  console.log(
    `run ${i + 1}: first tab ${ms(run.first.total)} (editor ready ${ms(run.first.ready)}, key drawn ${ms(run.first.drawn)}; ` +
      `ready ${ms(run.firstSincePaint)} after the first paint), later tabs ${run.later.map((t) => ms(t.total)).join(', ')}; ` +
      `completion after FROM ${run.fromTimes.map(ms).join(', ')}, after SELECT ${run.selectTimes.map(ms).join(', ')}`,
  );
}
const firsts = results.map((r) => r.first.total);
const sincePaint = results.map((r) => r.firstSincePaint).filter((v) => v !== null);
const laters = results.flatMap((r) => r.later.map((t) => t.total));
const froms = results.flatMap((r) => r.fromTimes);
const selects = results.flatMap((r) => r.selectTimes);
console.log(`first tab to first keystroke shown: median ${ms(median(firsts))}, max ${ms(Math.max(...firsts))}`);
if (sincePaint.length) {
  console.log(`first editor ready after the first paint (this includes the driver's wait before the click and the connect): median ${ms(median(sincePaint))} (aim < 400 ms: ${ratio(median(sincePaint), 400)})`);
}
console.log(`later tab to first keystroke shown: median ${ms(median(laters))}, max ${ms(Math.max(...laters))} (aim < 100 ms: ${ratio(median(laters), 100)})`);
console.log(`keystroke to completion list, tables only: median ${ms(median(froms))}, max ${ms(Math.max(...froms))} (aim < 50 ms: ${ratio(median(froms), 50)})`);
console.log(`keystroke to completion list, with ${tables * columns} columns: median ${ms(median(selects))}, max ${ms(Math.max(...selects))} (aim < 50 ms: ${ratio(median(selects), 50)})`);
