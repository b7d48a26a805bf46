// Long-text editor benchmark: a SQLite table with one row whose text cell
// holds LENGTH characters (1,000,000 by default, on one line), one saved
// connection to it, the real program under WebKitWebDriver. It opens the
// cell's in-cell editor (a double-click) and its value editor ("Open in
// editor"), and in each presses KEYS keys of four kinds (a letter typed at
// the end, Backspace there, a letter typed at the start, an arrow) and times
// each from the key reaching the page to the end of the frame that draws it.
// The floor: the same keys in a bare text area holding the same text, laid
// over the page, the least a page can do to take them.
// Run under a display (see run.sh beside this file).
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { launch, makeHome } from '../../tests/e2e/lib/app.mjs';
import { openTable, page } from '../../tests/e2e/lib/page.mjs';
import { By, Key, median, saveSqliteConnection, until } from '../lib/page.mjs';

const length = Number(process.env.LENGTH ?? 1_000_000);
const keysPerKind = Number(process.env.KEYS ?? 5);
const connectionId = '0b7c1d2e-3f4a-4b5c-8d6e-7f8a9b0c1d2e';
const FRAME_MS = 1000 / 60;

function buildDatabase(path) {
  const words = 'lorem ipsum dolor sit amet ';
  const text = words.repeat(Math.ceil(length / words.length)).slice(0, length);
  execFileSync('sqlite3', [path], {
    input: `PRAGMA journal_mode=OFF;\nCREATE TABLE long_texts (id INTEGER PRIMARY KEY, body TEXT);\nINSERT INTO long_texts VALUES (1, '${text}');\n`,
  });
}

// Each key is stamped as it reaches the page (its event's own time, which
// counts a wait in the queue behind the page's work) and again once the
// frame after it is drawn: a message posted from that frame's callback runs
// after the frame's style, layout and paint.
const installProbe = `
  const probe = (window.__longTextBench = { keyAt: null, drawnAt: null });
  window.addEventListener('keydown', (event) => {
    probe.keyAt = Math.min(event.timeStamp, performance.now());
    probe.drawnAt = null;
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => { probe.drawnAt = performance.now(); };
      channel.port2.postMessage(0);
    });
  }, true);
`;

// The floor's text area, with the cell's text, focused over the page.
const installFloor = `
  const area = document.createElement('textarea');
  area.id = 'long-text-floor';
  area.style.cssText = 'position: fixed; left: 20%; top: 20%; width: 60%; height: 40%; z-index: 10000; font: 12px monospace;';
  area.value = arguments[0];
  document.body.append(area);
  area.focus();
  area.setSelectionRange(0, 0);
`;

const KINDS = [
  ['a letter at the end', [Key.chord(Key.CONTROL, Key.END)], 'x'],
  ['Backspace at the end', [Key.chord(Key.CONTROL, Key.END)], Key.BACK_SPACE],
  ['a letter at the start', [Key.chord(Key.CONTROL, Key.HOME)], 'x'],
  ['an arrow', [], Key.ARROW_RIGHT],
];

// Presses the key `keysPerKind` times after placing the caret; the times in
// milliseconds, one a key.
async function timeKeys(driver, place, key) {
  const input = driver.switchTo().activeElement();
  for (const step of place) await input.sendKeys(step);
  const times = [];
  for (let i = 0; i < keysPerKind; i++) {
    await driver.executeScript('window.__longTextBench.keyAt = null; window.__longTextBench.drawnAt = null;');
    await input.sendKeys(key);
    await driver.wait(() => driver.executeScript('const p = window.__longTextBench; return p.keyAt !== null && p.drawnAt !== null;'), 120000, 'the key drawn');
    times.push(await driver.executeScript('const p = window.__longTextBench; return p.drawnAt - p.keyAt;'));
  }
  return times;
}

async function timeEveryKind(driver) {
  const figures = {};
  for (const [kind, place, key] of KINDS) figures[kind] = await timeKeys(driver, place, key);
  return figures;
}

const ms = (value) => `${value.toFixed(0)} ms`;

function report(editor, figures, floor) {
  for (const [kind, times] of Object.entries(figures)) {
    const mid = median(times);
    const floorText = floor ? `; the bare text area's ${ms(median(floor[kind]))}, ${(mid / Math.max(median(floor[kind]), 1)).toFixed(1)}x` : '';
    console.log(
      `${editor}, ${kind}: key to drawn median ${ms(mid)}, max ${ms(Math.max(...times))} ` +
        `(aim within two frames, ${ms(2 * FRAME_MS)}: ${(mid / (2 * FRAME_MS)).toFixed(2)} of the aim)${floorText}`,
    );
  }
}

async function openInCellEditor(ui, cell) {
  for (let attempt = 1; ; attempt++) {
    await ui.driver.actions().doubleClick(cell).perform();
    try {
      return await ui.driver.wait(until.elementLocated(By.css('[data-testid="results-grid"] td[data-col] textarea')), 60000);
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

async function run(file) {
  const home = makeHome();
  saveSqliteConnection(home, { id: connectionId, file, database: file });
  const { driver, stop } = await launch({ home });
  try {
    const ui = page(driver);
    await openTable(ui, connectionId, file, 'long_texts');
    const cell = await driver.findElement(By.css('[data-testid="results-grid"] tbody tr[data-index] td[data-col="1"]'));
    await driver.executeScript(installProbe);

    await openInCellEditor(ui, cell);
    const inCell = await timeEveryKind(driver);
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await driver.wait(async () => (await driver.findElements(By.css('td[data-col] textarea'))).length === 0, 60000, 'the in-cell editor closed');

    await ui.contextMenu(cell);
    await ui.clickText('Open in editor', '*[@role="menuitem"]');
    await ui.waitFor('[role="dialog"] textarea');
    const valueEditor = await timeEveryKind(driver);
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);

    const text = execFileSync('sqlite3', [file, 'SELECT body FROM long_texts'], { encoding: 'utf8', maxBuffer: 4 * length + 1024 }).replace(/\n$/, '');
    await driver.executeScript(installFloor, text);
    const floor = await timeEveryKind(driver);
    return { inCell, valueEditor, floor };
  } finally {
    await stop();
  }
}

const file = join(makeHome(), 'long-text-bench.db');
buildDatabase(file);
console.log(`one cell of ${length.toLocaleString('en')} characters on one line, ${keysPerKind} keys of each kind`);
const { inCell, valueEditor, floor } = await run(file);
report('in-cell editor', inCell, floor);
report('value editor', valueEditor, floor);
report('bare text area', floor, null);
