// Editor benchmark: a SQLite file of TABLES tables with COLUMNS columns each,
// one saved connection to it, the real program under WebKitWebDriver. In the
// page it measures, for the first query tab of a session (the one the connect
// opens) and for later ones, the time from the tab appearing (for later ones,
// from the click that opens it) to its editor taking the keyboard and from a
// key press to the character being drawn; then, with the tables and their
// columns loaded, the time from a key press to the completion list being
// shown: a space after FROM (tables only) and after SELECT (every column
// too), and the first letter of a table's name after FROM. Apart from those,
// in launches of their own, the first editor of a session in a tab opened 2 s
// after the connection (the editor's chunk is asked for once the connection's
// databases are in): its time from the click that opens the tab, with its parts from
// marks the page sets once (see readFirstLoad).
// Run under a display (see run.sh beside this file).
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { launch, makeHome } from '../../tests/e2e/lib/app.mjs';
import { By, Key, median, newQueryFromTable, saveSqliteConnection, until } from '../lib/page.mjs';

const tables = Number(process.env.TABLES ?? 2000);
const columns = Number(process.env.COLUMNS ?? 10);
const runs = Number(process.env.RUNS ?? 3);
const laterTabs = Number(process.env.LATER_TABS ?? 5);
const completions = Number(process.env.COMPLETIONS ?? 5);
const tabDelayMs = Number(process.env.TAB_DELAY_MS ?? 2000);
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

// Stamps each awaited change with the animation frame that draws it. The
// editor changes its view in animation-frame callbacks of its own, which may
// run after this probe's in the same frame; so every frame callback of the
// page is followed by a look, and a change is given the time its frame began.
// A change made outside the frame callbacks is found by the next frame's
// first look, which is the frame that draws it. Key presses are stamped as
// they reach the page.
//
// The completion list counts as shown once the suggest widget is laid out
// with its rows and no longer hidden. The editor also puts a "visible" class
// on the widget, but only 100 ms after showing it (a timer that changes
// nothing on screen); earlier versions of this bench waited for that class,
// and the "marked" figures keep that reading for comparison.
const installProbe = `
  const probe = (window.__editorBench = {
    tabs: 0, tabAt: null, focusAt: null, keyAt: null, drawnAt: null, listAt: null, markedAt: null, expect: null,
  });
  let frameId = null;
  let frameAt = null;
  const typedTextDrawn = () => {
    const lines = document.querySelectorAll('[data-testid="query-editor"] .view-line');
    const text = [...lines].map((l) => l.textContent).join('');
    return text.replace(/\\u00a0/g, ' ').endsWith(probe.expect);
  };
  const listShown = () => {
    const widget = document.querySelector('.suggest-widget');
    return widget !== null && widget.style.display !== 'none' && widget.style.visibility !== 'hidden' &&
      !widget.classList.contains('message') && widget.querySelector('.monaco-list-row .label-name') !== null;
  };
  const look = (id) => {
    if (id !== frameId) { frameId = id; frameAt = performance.now(); }
    const count = document.querySelectorAll('[role="tab"]').length;
    if (count > probe.tabs) { probe.tabs = count; probe.tabAt = frameAt; probe.focusAt = null; }
    const editor = document.querySelector('[data-testid="query-editor"]');
    if (probe.focusAt === null && editor && editor.contains(document.activeElement)) probe.focusAt = frameAt;
    if (probe.keyAt === null) return;
    if (probe.expect !== null && probe.drawnAt === null && typedTextDrawn()) probe.drawnAt = frameAt;
    if (probe.listAt === null && listShown()) probe.listAt = frameAt;
    if (probe.markedAt === null && document.querySelector('.suggest-widget.visible .monaco-list-row')) probe.markedAt = frameAt;
  };
  window.addEventListener('click', () => { probe.clickAt = performance.now(); }, true);
  window.addEventListener('keydown', () => {
    probe.keyAt = performance.now(); probe.drawnAt = null; probe.listAt = null; probe.markedAt = null;
  }, true);
  const nativeFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => nativeFrame((id) => {
    try { callback(id); } finally { look(id); }
  });
  const frame = (id) => { look(id); nativeFrame(frame); };
  nativeFrame(frame);
`;

const read = (driver, script) => driver.executeScript(`const p = window.__editorBench; ${script}`);
const waitFor = (driver, condition, what) =>
  driver.wait(async () => read(driver, `return ${condition};`), 60000, what);

// From the tab appearing to the editor's focus, and from a key to its drawing
// (typed at the end of a text the tab may open with). With `fromClick`, from
// the click that opened the tab instead: once the editor's chunk is in, the
// editor is set up in the same task that adds the tab, so the tab is first
// drawn with its editor and the click is where the wait starts.
async function measureTab(driver, open, { fromClick = false } = {}) {
  const before = await read(driver, 'return p.tabs;');
  await open();
  await waitFor(driver, `p.tabs > ${before} && p.focusAt !== null`, 'the editor takes the focus');
  const ready = await read(driver, `return p.focusAt - ${fromClick ? 'p.clickAt' : 'p.tabAt'};`);
  await driver.switchTo().activeElement().sendKeys(Key.chord(Key.CONTROL, Key.END));
  await read(driver, "p.expect = 'x'; return 0;");
  await driver.switchTo().activeElement().sendKeys('x');
  await waitFor(driver, 'p.drawnAt !== null', 'the keystroke is drawn');
  const drawn = await read(driver, 'return p.drawnAt - p.keyAt;');
  return { ready, drawn, total: ready + drawn };
}

// The text is typed and its own completion list closed; then the key that
// asks for completion again is pressed and timed: a space (a trigger
// character) or the first letter of a word (the editor's suggestions while
// typing).
async function measureCompletion(driver, text, key) {
  const input = driver.switchTo().activeElement();
  await input.sendKeys(Key.ESCAPE);
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
  await input.sendKeys(Key.BACK_SPACE, text, Key.ESCAPE);
  await read(driver, 'p.expect = null; return 0;');
  await input.sendKeys(key);
  await waitFor(driver, 'p.listAt !== null && p.markedAt !== null', `the completion list after "${text}${key}"`);
  return read(driver, 'return { shown: p.listAt - p.keyAt, marked: p.markedAt - p.keyAt };');
}

// The tree loads the tables' columns in the background, in table order, a
// few at a time: once the last table offers its columns, and the few loads
// still under way with it have had time to end, every column is in.
async function waitForEveryColumn(driver) {
  const last = `table_${String(tables - 1).padStart(4, '0')}`;
  const input = driver.switchTo().activeElement();
  await driver.wait(async () => {
    await input.sendKeys(Key.ESCAPE);
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await input.sendKeys(Key.BACK_SPACE, `SELECT ${last}.`);
    await driver.sleep(500);
    return driver.executeScript(
      "return [...document.querySelectorAll('.suggest-widget .monaco-list-row .label-name')].some((l) => l.textContent === 'id');",
    );
  }, 120000, `the columns of ${last}`);
  await input.sendKeys(Key.ESCAPE);
  await driver.sleep(1000);
}

// The first editor's parts, from the page's timeline marks: the chunk asked
// for once the connection's databases were in, fetched and evaluated, then
// the editor set up and drawn with the focus; null when a mark is missing.
async function readFirstLoad(driver) {
  const marks = await driver.executeScript(`
    const at = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime ?? null;
    return { asked: at('editor-chunk-asked'), loaded: at('editor-chunk-loaded'),
      mountStarted: at('editor-mount-started'), mounted: at('editor-mounted') };`);
  if (Object.values(marks).some((value) => value === null)) return null;
  const { tabAt, focusAt } = await read(driver, 'return { tabAt: p.tabAt, focusAt: p.focusAt };');
  return {
    fetched: marks.loaded - marks.asked,
    loadedBeforeTab: marks.loaded <= tabAt,
    setUp: marks.mounted - marks.mountStarted,
    drawn: focusAt - marks.mountStarted,
  };
}

// Closes the tab the connect opens as soon as it is in the page, before the
// editor's chunk (asked for once the connection's databases are in) can have
// arrived, so that the session's first editor is the one of the tab opened
// later; notes when the connection opened (its tab appeared).
const closeConnectTab = `
  const observer = new MutationObserver(() => {
    const close = document.querySelector('[role="tab"] button[title="Close tab"]');
    if (!close) return;
    observer.disconnect();
    window.__editorBench.connectedAt = performance.now();
    close.click();
  });
  observer.observe(document.body, { childList: true, subtree: true });
`;

// A launch of its own: connect, close the connect's tab, open the database in
// the tree and, TAB_DELAY_MS after the connection opened, a query tab from a
// table's menu. Null figures when the closed tab's editor was set up anyway.
async function delayedTabRun(file) {
  const home = makeHome();
  saveConnection(home, file);
  const { driver, stop } = await launch({ home });
  try {
    const row = await driver.wait(until.elementLocated(By.css(`[data-connection-id="${connectionId}"] button`)), 20000);
    await driver.executeScript(installProbe + closeConnectTab);
    await row.click();
    await waitFor(driver, "p.connectedAt !== undefined && document.querySelectorAll('[role=\"tab\"]').length === 0", 'the connect\'s tab closed');
    await read(driver, 'p.tabs = 0; return 0;');
    await (await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="database"]')), 20000)).click();
    await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="table"]')), 60000);
    const early = await read(driver, `return { setUp: performance.getEntriesByName('editor-mount-started', 'mark').length > 0,
      wait: ${tabDelayMs} - (performance.now() - p.connectedAt) };`);
    if (early.setUp) return null;
    if (early.wait > 0) await driver.sleep(early.wait);
    const tab = await measureTab(driver, () => newQueryFromTable(driver), { fromClick: true });
    const opened = await read(driver, 'return p.clickAt - p.connectedAt;');
    return { tab, opened, load: await readFirstLoad(driver) };
  } finally {
    await stop();
  }
}

async function oneRun(file) {
  const home = makeHome();
  saveConnection(home, file);
  const { driver, stop } = await launch({ home });
  try {
    const row = await driver.wait(until.elementLocated(By.css(`[data-connection-id="${connectionId}"] button`)), 20000);
    await driver.executeScript(installProbe);
    const first = await measureTab(driver, () => row.click());
    const later = [];
    for (let i = 0; i < laterTabs; i++) {
      later.push(await measureTab(driver, () => driver.findElement(By.css('button[title="New Query Tab"]')).click(), { fromClick: true }));
    }

    const database = await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="database"]')), 20000);
    await database.click();
    await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="table"]')), 60000);
    await (await driver.findElement(By.css('[data-testid="query-editor"] .view-lines'))).click();
    await waitForEveryColumn(driver);
    const fromTimes = [];
    const selectTimes = [];
    const wordTimes = [];
    for (let i = 0; i < completions; i++) fromTimes.push(await measureCompletion(driver, 'SELECT * FROM', ' '));
    for (let i = 0; i < completions; i++) selectTimes.push(await measureCompletion(driver, 'SELECT', ' '));
    for (let i = 0; i < completions; i++) wordTimes.push(await measureCompletion(driver, 'SELECT * FROM ', 't'));
    return { first, later, fromTimes, selectTimes, wordTimes };
  } finally {
    await stop();
  }
}

const loadText = (load) =>
  load === null
    ? ''
    : `; chunk fetched and evaluated in ${ms(load.fetched)} after the connect (${load.loadedBeforeTab ? 'in before' : 'after'} the tab), ` +
      `editor set up in ${ms(load.setUp)} and drawn with the focus ${ms(load.drawn)} after its start`;
const ms = (value) => (value === null ? 'n/a' : `${value.toFixed(0)} ms`);
const ratio = (value, aim) => `${(value / aim).toFixed(2)} of the aim`;
const shownTimes = (times) => times.map((t) => `${ms(t.shown)} (marked ${ms(t.marked)})`).join(', ');

// The list as drawn, against the aim; and the widget's late "visible" mark
// that earlier versions of this bench took for the list being shown.
function reportCompletion(what, times) {
  const shown = times.map((t) => t.shown);
  const marked = times.map((t) => t.marked);
  console.log(
    `keystroke to completion list, ${what}: median ${ms(median(shown))}, max ${ms(Math.max(...shown))} ` +
      `(aim < 50 ms: ${ratio(median(shown), 50)}); to the widget's "visible" mark: median ${ms(median(marked))}`,
  );
}

const workDir = makeHome();
const file = join(workDir, 'editor-bench.db');
buildDatabase(file);
console.log(`database: ${tables} tables x ${columns} columns (${resolve(file)})`);

const results = [];
const delayed = [];
for (let i = 0; i < runs; i++) {
  const run = await oneRun(file);
  results.push(run);
  console.log(
    `run ${i + 1}: first tab ${ms(run.first.total)} (editor ready ${ms(run.first.ready)}, key drawn ${ms(run.first.drawn)}), ` +
      `later tabs ${run.later.map((t) => ms(t.total)).join(', ')}; ` +
      `completion shown after FROM ${shownTimes(run.fromTimes)}, after SELECT ${shownTimes(run.selectTimes)}, ` +
      `at a word's first letter after FROM ${shownTimes(run.wordTimes)}`,
  );
  const late = await delayedTabRun(file);
  if (late === null) {
    console.log(`run ${i + 1}, tab opened ${tabDelayMs} ms after the connection: n/a (the editor was set up in the connect's own tab)`);
    continue;
  }
  delayed.push(late);
  console.log(
    `run ${i + 1}, tab opened ${ms(late.opened)} after the connection: editor ready ${ms(late.tab.ready)} after the click that opened it, ` +
      `key drawn ${ms(late.tab.drawn)}${loadText(late.load)}`,
  );
}
const firsts = results.map((r) => r.first.total);
const laters = results.flatMap((r) => r.later.map((t) => t.total));
const froms = results.flatMap((r) => r.fromTimes);
const selects = results.flatMap((r) => r.selectTimes);
const words = results.flatMap((r) => r.wordTimes);
console.log(`first tab to first keystroke shown: median ${ms(median(firsts))}, max ${ms(Math.max(...firsts))}`);
if (delayed.length) {
  const ready = delayed.map((d) => d.tab.ready);
  const loads = delayed.map((d) => d.load).filter((v) => v !== null);
  const of = (key) => (loads.length ? median(loads.map((load) => load[key])) : null);
  console.log(
    `first editor in a tab opened ${tabDelayMs} ms after the connection, ready after the click that opened its tab: median ${ms(median(ready))}, ` +
      `max ${ms(Math.max(...ready))} (aim < 400 ms: ${ratio(median(ready), 400)}); to its first keystroke shown: ` +
      `median ${ms(median(delayed.map((d) => d.tab.total)))}; chunk fetched and evaluated in ${ms(of('fetched'))} after the connect ` +
      `(in before the tab in ${loads.filter((load) => load.loadedBeforeTab).length} of ${loads.length} runs), ` +
      `editor set up in ${ms(of('setUp'))}, drawn with the focus ${ms(of('drawn'))} after its start`,
  );
}
console.log(`later tab to first keystroke shown: median ${ms(median(laters))}, max ${ms(Math.max(...laters))} (aim < 100 ms: ${ratio(median(laters), 100)})`);
reportCompletion('tables only', froms);
reportCompletion(`with ${tables * columns} columns`, selects);
reportCompletion("tables only, at a word's first letter", words);
