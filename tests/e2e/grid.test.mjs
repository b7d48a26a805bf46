// The results grid in the real window: a 250-row SQLite table opened from the
// tree is scrolled, a range selected with Shift+click and copied as TSV and
// as JSON (read back from the X clipboard), a column hidden and shown again,
// another fitted to its content, the value dialog opened on a JSON cell of a
// table without a key; PostgreSQL and MariaDB numbers past 2^53 are shown
// and copied digit for digit.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { readClipboard } from './lib/clients.mjs';
import { dropSeeded, seed } from './lib/seed.mjs';
import { launch, makeHome, screenshot, saveConnections } from './lib/app.mjs';
import { page, openTable } from './lib/page.mjs';
import { pgRecord, mariadbRecord, sqliteRecord } from './lib/servers.mjs';

const unique = `grid_${process.pid}`;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-grid-'));
const sqliteFile = join(workDir, 'grid.db');
const ROWS = 250;

const pg = pgRecord();
const mariadb = mariadbRecord();
const sqlite = sqliteRecord(sqliteFile);

const BIG_NUMERIC = '123456789012345678901234567890.123456789';
const MAX_UNSIGNED = '18446744073709551615';

// A row's JSON payload: its text is what the grid shows and copies.
const payload = (i) => `{"n":${i},"tags":["t${i % 7}"],"ok":${i % 2 === 0}}`;

const itemStatements = () => {
  const values = [];
  for (let i = 1; i <= ROWS; i++) values.push(`(${i}, 'item ${i}', '${payload(i)}', ${9007199254740993n + BigInt(i)})`);
  return [
    'CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, payload TEXT, big INTEGER)',
    `INSERT INTO items VALUES ${values.join(', ')}`,
    'CREATE TABLE events (kind TEXT, body TEXT)',
    `INSERT INTO events VALUES ('login', '{"user":"ana","ids":[${MAX_UNSIGNED},2]}')`,
  ];
};

before(async () => {
  await seed([
    [sqlite, itemStatements()],
    [pg, [
      `CREATE SCHEMA ${unique}`,
      `CREATE TABLE ${unique}.amounts (id bigint PRIMARY KEY, exact numeric)`,
      `INSERT INTO ${unique}.amounts VALUES (9223372036854775807, ${BIG_NUMERIC})`,
    ]],
    [mariadb, [
      `CREATE DATABASE ${unique}`,
      `CREATE TABLE ${unique}.counters (id BIGINT UNSIGNED PRIMARY KEY, label varchar(20))`,
      `INSERT INTO ${unique}.counters VALUES (${MAX_UNSIGNED}, 'top'), (${MAX_UNSIGNED.slice(0, -1)}4, 'next')`,
    ]],
  ]);
});

after(async () => {
  await dropSeeded(pg, mariadb, unique);
  rmSync(workDir, { recursive: true, force: true });
});

const records = [
  { id: 'grid-sqlite', name: 'Grid file', ...sqlite },
  { id: 'grid-pg', name: 'Grid PG', ...pg },
  { id: 'grid-mariadb', name: 'Grid MariaDB', ...mariadb },
];

// Waits until the clipboard holds `expected` (the page writes it asynchronously).
async function clipboardBecomes(driver, expected, what) {
  let last = '';
  await driver.wait(
    () => {
      try {
        last = readClipboard();
      } catch {
        last = '';
      }
      return last === expected;
    },
    10000,
    `${what} on the clipboard`,
  ).catch(() => assert.equal(last, expected, what));
}

const grid = '[data-testid="results-grid"]';
const cell = (ui, rowNumber, position) => ui.find(`${grid} tr[data-row-number="${rowNumber}"] td[data-col="${position}"]`);
// The cell's own text nodes (the engine's rendered-text reading skips cut cells).
const textOf = (ui, element) => ui.driver.executeScript('return arguments[0].textContent', element);
const headerOf = (ui, key) => ui.find(`${grid} th[data-column-key="${key}"]`);
const headerNames = (ui) => ui.texts(`${grid} th [data-column-name]`);

async function headerMenu(ui, key, entry) {
  await ui.contextMenu(await headerOf(ui, key));
  await ui.clickText(entry, '*[@role="menuitem"]');
}

async function cellMenu(ui, element, entry) {
  await ui.contextMenu(element);
  await ui.clickText(entry, '*[@role="menuitem"]');
}

test('a 250-row table: scroll, select, copy, hide, fit, and the value dialog', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await openTable(ui, 'grid-sqlite', sqliteFile, 'items');
    assert.deepEqual(await headerNames(ui), ['id', 'name', 'payload', 'big']);
    assert.deepEqual(await ui.texts(`${grid} th span.text-amber-400`), ['PK']);
    // Only rows near the top are drawn; the page holds 100.
    const drawn = await driver.findElements(By.css(`${grid} tbody tr[data-index]`));
    assert.ok(drawn.length > 10 && drawn.length < 100, `${drawn.length} rows drawn`);
    assert.equal(await textOf(ui, await cell(ui, 1, 3)), '9007199254740994');

    await driver.executeScript(`const g = document.querySelector('${grid}'); g.scrollTop = g.scrollHeight;`);
    await ui.waitFor(`${grid} tr[data-row-number="100"]`);
    assert.equal((await driver.findElements(By.css(`${grid} tr[data-row-number="1"]`))).length, 0);

    // Shift+click spans a rectangle from the first press.
    await (await cell(ui, 97, 1)).click();
    await driver.actions().keyDown(Key.SHIFT).click(await cell(ui, 99, 3)).keyUp(Key.SHIFT).perform();
    assert.equal((await driver.findElements(By.css(`${grid} td[data-selected]`))).length, 9);
    await driver.actions().keyDown(Key.CONTROL).sendKeys('c').keyUp(Key.CONTROL).perform();
    const tsv = [97, 98, 99].map((i) => `item ${i}\t${payload(i)}\t${9007199254740993n + BigInt(i)}`).join('\r\n');
    await clipboardBecomes(driver, tsv, 'the selection as TSV');

    await cellMenu(ui, await cell(ui, 98, 2), 'Copy row as JSON');
    const json = `{\n  "id": 98,\n  "name": "item 98",\n  "payload": ${JSON.stringify(payload(98))},\n  "big": 9007199254741091\n}`;
    await clipboardBecomes(driver, json, 'the row as JSON');

    await headerMenu(ui, '1:name', 'Hide column');
    assert.deepEqual(await headerNames(ui), ['id', 'payload', 'big']);
    assert.equal((await driver.findElements(By.css(`${grid} td[data-col="1"]`))).length, 0);
    await headerMenu(ui, '0:id', 'Show all columns');
    assert.deepEqual(await headerNames(ui), ['id', 'name', 'payload', 'big']);

    const width = async (key) => Math.round(await driver.executeScript(`return document.querySelector('${grid} th[data-column-key="${key}"]').getBoundingClientRect().width`));
    assert.equal(await width('2:payload'), 150);
    await headerMenu(ui, '2:payload', 'Fit to content');
    const longest = Math.max(...Array.from({ length: 100 }, (_, i) => payload(i + 1).length), 'payload'.length + 'TEXT'.length + 3);
    assert.equal(await width('2:payload'), Math.round(Math.min(500, Math.max(80, longest * 12 * 0.62 + 28))));
    await headerMenu(ui, '2:payload', 'Reset width');
    assert.equal(await width('2:payload'), 150);

    // A table without a key opens its values read-only.
    await openTable(ui, 'grid-sqlite', sqliteFile, 'events', { browsed: true });
    await cellMenu(ui, await cell(ui, 1, 1), 'Open in editor');
    const dialog = await ui.waitFor('[data-testid="value-editor"]');
    const text = await dialog.findElement(By.css('textarea')).getAttribute('value');
    assert.equal(text, `{\n  "user": "ana",\n  "ids": [\n    ${MAX_UNSIGNED},\n    2\n  ]\n}`);
    await ui.waitForText('Sem chave primária — somente leitura', 'span');
    assert.equal((await driver.findElements(ui.byText('Salvar', 'button'))).length, 0);
    screenshot('grid-value-dialog.png');
    await ui.clickText('Fechar', 'button');
    await driver.wait(async () => (await driver.findElements(By.css('[data-testid="value-editor"]'))).length === 0, 5000);
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('numbers past 2^53 from PostgreSQL and MariaDB are shown and copied exactly', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    const cases = [
      ['grid-pg', 'amounts', 1, ['9223372036854775807', BIG_NUMERIC], `{\n  "id": 9223372036854775807,\n  "exact": "${BIG_NUMERIC}"\n}`],
      ['grid-mariadb', 'counters', 2, [MAX_UNSIGNED, 'top'], `{\n  "id": ${MAX_UNSIGNED},\n  "label": "top"\n}`],
    ];
    for (const [connectionId, table, rowNumber, shown, json] of cases) {
      await openTable(ui, connectionId, unique, table);
      assert.deepEqual([await textOf(ui, await cell(ui, rowNumber, 0)), await textOf(ui, await cell(ui, rowNumber, 1))], shown, table);
      await cellMenu(ui, await cell(ui, rowNumber, 0), 'Copy row as JSON');
      await clipboardBecomes(driver, json, `${table} as JSON`);
    }
    // The key goes back as the same digits and names the same row, not its
    // neighbour (a double would have made it 2^64).
    const update = `{"cmd":"update_row","args":{"connectionId":"grid-mariadb","database":"${unique}","table":"counters",` +
      `"primaryKey":{"id":${MAX_UNSIGNED}},"data":{"label":"moved"}}}`;
    const reply = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__ostrelBridge.call(arguments[0]).then(done, (e) => done(String(e)));`,
      update,
    );
    assert.deepEqual(JSON.parse(reply), { ok: true, value: null });
    await driver.actions().sendKeys(Key.F5).perform();
    await ui.until(
      `return [...document.querySelectorAll('${grid} tbody tr[data-index]')].map((row) => row.textContent).join('|') === arguments[0]`,
      'the refreshed page',
      `1${MAX_UNSIGNED.slice(0, -1)}4next|2${MAX_UNSIGNED}moved`,
    ).catch(async (error) => {
      console.error(await ui.texts(`${grid} tbody tr[data-index]`));
      throw error;
    });
    screenshot('grid-big-numbers.png');
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
