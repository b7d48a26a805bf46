// The data toolbar in the real window: a 250-row SQLite table filtered on
// the server with AND and OR, paged to its last page, exported as CSV and
// JSON through the native save dialog (answered by the test) and compared
// byte for byte with what the grid shows; the font size kept across a
// restart; PostgreSQL and MariaDB filtered and paged the same way.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { dropSeeded, seed } from './lib/seed.mjs';
import { launch, makeHome, screenshot, saveConnections } from './lib/app.mjs';
import { page, openTable } from './lib/page.mjs';
import { pgRecord, mariadbRecord, sqliteRecord } from './lib/servers.mjs';

const EXPORT_ALERT = '[role="alert"]:not(.monaco-alert)';

const unique = `toolbar_${process.pid}`;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-toolbar-'));
const sqliteFile = join(workDir, 'toolbar.db');
const dialogAnswers = join(workDir, 'dialog-answers.txt');
const ROWS = 250;

const pg = pgRecord();
const mariadb = mariadbRecord();
const sqlite = sqliteRecord(sqliteFile);

// The first rows hold the texts CSV must quote, a NULL and numbers past 2^53.
const NOTES = ['a,b', 'say "hi"', 'cr\ronly', 'one\ntwo', null];
const note = (i) => (i <= NOTES.length ? NOTES[i - 1] : `n${i}`);
const big = (i) => String(9007199254740993n + BigInt(i));
const sqlText = (text) => (text === null ? 'NULL' : `'${text.replace(/'/g, "''").replace(/\r/g, "' || char(13) || '").replace(/\n/g, "' || char(10) || '")}'`);

const sqliteStatements = () => {
  const values = [];
  for (let i = 1; i <= ROWS; i++) values.push(`(${i}, 'item ${i}', ${sqlText(note(i))}, ${big(i)})`);
  return ['CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, note TEXT, big INTEGER)', `INSERT INTO items VALUES ${values.join(', ')}`];
};
const serverStatements = (table) => [
  `CREATE TABLE ${table} (id INTEGER PRIMARY KEY, name VARCHAR(20))`,
  `INSERT INTO ${table} VALUES ${Array.from({ length: ROWS }, (_, i) => `(${i + 1}, 'item ${i + 1}')`).join(', ')}`,
];

before(async () => {
  await seed([
    [sqlite, sqliteStatements()],
    [pg, [`CREATE SCHEMA ${unique}`, ...serverStatements(`${unique}.items`)]],
    [mariadb, [`CREATE DATABASE ${unique}`, ...serverStatements(`${unique}.items`)]],
  ]);
});

after(async () => {
  await dropSeeded(pg, mariadb, unique);
  rmSync(workDir, { recursive: true, force: true });
});

const records = [
  { id: 'tb-sqlite', name: 'Toolbar file', ...sqlite },
  { id: 'tb-pg', name: 'Toolbar PG', ...pg },
  { id: 'tb-mariadb', name: 'Toolbar MariaDB', ...mariadb },
];

const grid = '[data-testid="results-grid"]';

const rowCount = (ui) => ui.driver.executeScript('return document.querySelector("[data-result-count]")?.textContent');
const firstColumn = (ui) => ui.texts(`${grid} tbody tr[data-index] td[data-col="0"]`);
const button = (ui, title) => ui.find(`button[title="${title}"]`);
const isDisabled = async (ui, title) => (await (await button(ui, title)).getAttribute('disabled')) !== null;

// Waits for the toolbar's count and the page number to settle.
async function shows(ui, count, pageNumber) {
  await ui.until(
    `return document.querySelector('[data-result-count]')?.firstChild?.textContent === arguments[0]
      && document.querySelector('[data-page-number]')?.textContent === arguments[1]`,
    `${count} on page ${pageNumber}`,
    count,
    String(pageNumber),
  ).catch(async (error) => {
    console.error('shown:', await rowCount(ui), await ui.texts('[data-page-number]'));
    throw error;
  });
}

const choose = async (ui, line, name, value) => ui.choose(await line.findElement(By.css(`select[name="${name}"]`)), value);

// Fills the bar's rows: [logic, column, operator, value] each.
async function fillFilters(ui, conditions) {
  for (let index = 0; index < conditions.length; index++) {
    let lines = await ui.driver.findElements(By.css('[data-filter-row]'));
    if (lines.length <= index) {
      await ui.clickText('Add filter', 'button');
      lines = await ui.driver.findElements(By.css('[data-filter-row]'));
    }
    const line = lines[index];
    const [logic, column, operator, value] = conditions[index];
    if (index > 0 && (await (await line.findElement(By.css('[data-logic]'))).getText()) !== logic) {
      await (await line.findElement(By.css('[data-logic]'))).click();
    }
    await choose(ui, line, 'filter-column', column);
    await choose(ui, line, 'filter-operator', operator);
    const box = await line.findElement(By.css('[name="filter-value"]'));
    await box.click();
    await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await box.sendKeys(value);
  }
}

const badge = (ui) => ui.driver.executeScript('return document.querySelector("[data-filter-badge]")?.textContent ?? null');

// AND binds more tightly than OR: id > 10 AND id < 13 OR id = 200.
async function filterAndPage(ui, ids = ['11', '12', '200']) {
  await shows(ui, '100 rows', 1);
  assert.equal(await isDisabled(ui, 'Previous page'), true);
  await (await button(ui, 'Filter rows')).click();
  await ui.waitFor('[data-filter-row]');
  await fillFilters(ui, [['AND', 'id', 'gt', '10'], ['AND', 'id', 'lt', '13'], ['OR', 'id', 'eq', '200']]);
  await ui.clickText('Apply', 'button');
  await shows(ui, '3 rows', 1).catch(async (error) => {
    console.error(await ui.driver.executeScript(`return [...document.querySelectorAll('[data-filter-row]')].map((line) =>
      [...line.querySelectorAll('select, input, [data-logic]')].map((e) => e.value ?? e.textContent))`));
    screenshot('toolbar-filter-failed.png');
    throw error;
  });
  assert.deepEqual(await firstColumn(ui), ids);
  assert.equal(await badge(ui), '3');
  // Closing the bar keeps the conditions applied.
  await (await button(ui, 'Filter rows')).click();
  assert.equal((await ui.driver.findElements(By.css('[data-filter-bar]'))).length, 0);
  assert.equal(await badge(ui), '3');
  await (await button(ui, 'Refresh (F5)')).click();
  await shows(ui, '3 rows', 1);
  // Reopened, the rows are still there; Clear all brings every row back.
  await (await button(ui, 'Filter rows')).click();
  assert.equal((await ui.driver.findElements(By.css('[data-filter-row]'))).length, 3);
  await ui.clickText('Clear all', 'button');
  await shows(ui, '100 rows', 1);
  assert.equal(await badge(ui), null);
  await (await button(ui, 'Filter rows')).click();

  await (await button(ui, 'Next page')).click();
  await shows(ui, '100 rows', 2);
  await (await button(ui, 'Next page')).click();
  await shows(ui, '50 rows', 3);
  assert.equal(await isDisabled(ui, 'Next page'), true);
  assert.equal(await isDisabled(ui, 'Previous page'), false);
  assert.equal((await firstColumn(ui))[0], '201');
  await (await button(ui, 'Previous page')).click();
  await shows(ui, '100 rows', 2);
}

const csvField = (text) => (/[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text);
const expectedCsv = (ids) =>
  ['id,name,note,big', ...ids.map((i) => [String(i), `item ${i}`, note(i) ?? '', big(i)].map(csvField).join(','))].join('\r\n');
const expectedJson = (ids) =>
  `[\n${ids
    .map((i) => `  {\n    "id": ${i},\n    "name": "item ${i}",\n    "note": ${JSON.stringify(note(i))},\n    "big": ${big(i)}\n  }`)
    .join(',\n')}\n]`;

async function exportAs(ui, entry) {
  await (await button(ui, 'Export results')).click();
  await ui.clickText(entry, 'button');
}

async function waitForFile(ui, path) {
  await ui.driver.wait(() => existsSync(path), 10000, `${path} written`);
  return readFileSync(path, 'utf8');
}

test('SQLite: filter with AND and OR, page to the end, export CSV and JSON, font size kept', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const answersEnv = { OSTREL_TEST_DIALOG_ANSWERS: dialogAnswers };
  let app = await launch({ home, env: answersEnv });
  let ui = page(app.driver);
  try {
    await openTable(ui, 'tb-sqlite', sqliteFile, 'items');
    await filterAndPage(ui);
    screenshot('toolbar-page-2.png');

    // Only the first five rows, then both exports.
    await (await button(ui, 'Previous page')).click();
    await shows(ui, '100 rows', 1);
    await (await button(ui, 'Filter rows')).click();
    await fillFilters(ui, [['AND', 'id', 'lte', '5']]);
    await (await ui.find('[data-filter-row] [name="filter-value"]')).sendKeys(Key.ENTER);
    await shows(ui, '5 rows', 1);
    const gridTexts = await ui.driver.executeScript(
      `return [...document.querySelectorAll('${grid} tbody tr[data-index]')].map((row) =>
         [...row.querySelectorAll('td[data-col]')].map((cell) => cell.textContent))`,
    );
    assert.deepEqual(gridTexts.map((cells) => cells[3]), [1, 2, 3, 4, 5].map(big));

    const csvPath = join(workDir, 'rows.csv');
    const jsonPath = join(workDir, 'rows.json');
    writeFileSync(dialogAnswers, `${csvPath}\n${jsonPath}\n\n${join(workDir, 'missing', 'rows.csv')}\n`);
    await exportAs(ui, 'Export as CSV');
    assert.equal(await waitForFile(ui, csvPath), expectedCsv([1, 2, 3, 4, 5]));
    await exportAs(ui, 'Export as JSON');
    assert.equal(await waitForFile(ui, jsonPath), expectedJson([1, 2, 3, 4, 5]));
    assert.deepEqual(JSON.parse(readFileSync(jsonPath, 'utf8')).map((row) => row.note), [1, 2, 3, 4, 5].map(note));

    // A cancel stays silent; a folder that does not exist is reported.
    await exportAs(ui, 'Export as CSV');
    await ui.driver.wait(() => readFileSync(dialogAnswers, 'utf8').split('\n').length === 2, 10000, 'the cancel answer taken');
    // The query editor keeps live regions of its own with the same role.
    assert.equal((await ui.driver.findElements(By.css(EXPORT_ALERT))).length, 0);
    await exportAs(ui, 'Export as CSV');
    const alert = await ui.waitFor(EXPORT_ALERT);
    assert.match(await alert.getText(), /^Export failed: .+/);
    screenshot('toolbar-export-failed.png');
    await (await alert.findElement(By.css('button[aria-label="Dismiss error"]'))).click();

    // Font size: 12 to 14, the grid follows, and a restart keeps it.
    assert.equal(await (await ui.find('[data-font-size]')).getText(), '12');
    await (await button(ui, 'Increase font size (12px)')).click();
    await (await button(ui, 'Increase font size (13px)')).click();
    const tableFont = () => ui.driver.executeScript(`return getComputedStyle(document.querySelector('${grid} table')).fontSize`);
    assert.equal(await (await ui.find('[data-font-size]')).getText(), '14');
    assert.equal(await tableFont(), '14px');
    await app.stop();

    app = await launch({ home, env: answersEnv });
    ui = page(app.driver);
    await openTable(ui, 'tb-sqlite', sqliteFile, 'items');
    assert.equal(await (await ui.find('[data-font-size]')).getText(), '14');
    assert.equal(await tableFont(), '14px');
  } finally {
    await app.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('PostgreSQL and MariaDB: the same filter and paging on the server', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    for (const connectionId of ['tb-pg', 'tb-mariadb']) {
      await openTable(ui, connectionId, unique, 'items');
      await filterAndPage(ui);
    }
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
