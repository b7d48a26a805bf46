// Row selection and deletes in the real window, on SQLite, PostgreSQL and
// MariaDB: two rows picked with their checkboxes go with the selection bar's
// Delete, one more with its row's own button, and each server's own client
// confirms that exactly those rows are gone, while a pending edit of another
// row stays. A refused delete shows its error and keeps the row; a selected
// row hidden by the quick filter goes too, once the user agreed; a table
// without a key offers neither checkboxes nor deletes; the document view
// deletes a card through the same road.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { dropSeeded, seed } from './lib/seed.mjs';
import { serverClients } from './lib/clients.mjs';
import { launch, makeHome, screenshot, saveConnections } from './lib/app.mjs';
import { page, openTable } from './lib/page.mjs';
import { pgRecord, mariadbRecord, sqliteRecord } from './lib/servers.mjs';

const unique = `deletes_${process.pid}`;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-deletes-'));
const sqliteFile = join(workDir, 'deletes.db');

const pg = pgRecord();
const mariadb = mariadbRecord();
const sqlite = sqliteRecord(sqliteFile);

const PEOPLE = ['ana', 'bruno', 'carla', 'davi', 'eva'];
const peopleValues = PEOPLE.map((name, i) => `(${i + 1}, '${name}')`).join(', ');

before(async () => {
  await seed([
    [sqlite, [
      'CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT)',
      `INSERT INTO people VALUES ${peopleValues}`,
      'CREATE TABLE tasks (id INTEGER PRIMARY KEY, name TEXT)',
      "INSERT INTO tasks VALUES (1, 'alpha'), (2, 'beta one'), (3, 'beta two'), (4, 'gamma')",
      'CREATE TABLE notes (body TEXT)',
      "INSERT INTO notes VALUES ('keyless')",
    ]],
    [pg, [
      `CREATE SCHEMA ${unique}`,
      `CREATE TABLE ${unique}.people (id integer PRIMARY KEY, name text)`,
      `INSERT INTO ${unique}.people VALUES ${peopleValues}`,
      // Holds on to ana, so her delete is refused.
      `CREATE TABLE ${unique}.orders (id integer PRIMARY KEY, person integer REFERENCES ${unique}.people (id))`,
      `INSERT INTO ${unique}.orders VALUES (1, 1)`,
    ]],
    [mariadb, [
      `CREATE DATABASE ${unique}`,
      `CREATE TABLE ${unique}.people (id int PRIMARY KEY, name varchar(20))`,
      `INSERT INTO ${unique}.people VALUES ${peopleValues}`,
    ]],
  ]);
});

after(async () => {
  await dropSeeded(pg, mariadb, unique);
  rmSync(workDir, { recursive: true, force: true });
});

// The ids left in a table, read by the server's own client.
const clients = serverClients(sqliteFile);
const remainingIds = {
  sqlite: (table = 'people') => clients.sqlite(`SELECT id FROM ${table} ORDER BY id`),
  pg: () => clients.postgres(`SELECT id FROM ${unique}.people ORDER BY id`),
  mariadb: () => clients.mariadb(`SELECT id FROM ${unique}.people ORDER BY id`),
};
const ids = (text) => text.trim().split('\n').filter(Boolean).map(Number);

const records = [
  { id: 'del-sqlite', name: 'Deletes file', ...sqlite },
  { id: 'del-pg', name: 'Deletes PG', ...pg },
  { id: 'del-mariadb', name: 'Deletes MariaDB', ...mariadb },
];

const grid = '[data-testid="results-grid"]';

// The keys of the rows the grid shows, once they are `expected` (in any order).
async function shownIdsBecome(ui, expected, what) {
  const probe = `return [...document.querySelectorAll('${grid} tbody tr[data-index] td[data-col="0"]')].map((cell) => Number(cell.textContent))`;
  let last = [];
  await ui.driver
    .wait(async () => {
      last = await ui.driver.executeScript(probe);
      return JSON.stringify([...last].sort()) === JSON.stringify([...expected].sort());
    }, 20000, what)
    .catch(() => assert.deepEqual(last, expected, what));
}

// The drawn row of the record with this key.
async function rowOf(ui, id) {
  return ui.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-testid='results-grid']//tbody/tr[@data-index][td[@data-col='0'][normalize-space(.)='${id}']]`)),
    20000,
    `the row of record ${id}`,
  );
}

async function checkRow(ui, id) {
  const row = await rowOf(ui, id);
  await row.findElement(By.css('td[data-row-check] label')).click();
}

// A pending edit of the record's name, typed in the cell.
async function editName(ui, id, text) {
  const cell = await (await rowOf(ui, id)).findElement(By.css('td[data-col="1"]'));
  await ui.driver.actions().doubleClick(cell).perform();
  const input = await ui.waitFor(`${grid} td[data-col] textarea`);
  // The editor opens with its text selected: typing replaces it.
  await input.sendKeys(text, Key.ENTER);
  await ui.driver.wait(async () => (await ui.driver.findElements(By.css(`${grid} td[data-col] textarea`))).length === 0, 5000, 'the editor closed');
}

const pendingSummary = (ui) => ui.driver.executeScript("return document.querySelector('[data-testid=\"pending-changes\"] [data-pending-summary]')?.textContent ?? null");
const editedName = async (ui, id) =>
  ui.driver.executeScript('return arguments[0].querySelector(\'td[data-col="1"] [data-edited]\')?.textContent ?? null', await rowOf(ui, id));

// The pointer goes over a row from elsewhere: after the page changed under a
// pointer at rest, one move straight to the row left the engine's hover on
// what had been under it.
const hover = (ui, element) => ui.driver.actions().move({ x: 1, y: 1 }).move({ origin: element }).perform();

// The button shows while the pointer is over its row.
async function deleteFromButton(ui, id) {
  const row = await rowOf(ui, id);
  await hover(ui, await row.findElement(By.css('td[data-col="1"]')));
  const button = await row.findElement(By.css('button[title="Delete row"]'));
  await ui.driver.wait(until.elementIsVisible(button), 5000, 'the delete button on hover');
  await button.click();
}

const selectionCount = (ui) => ui.driver.executeScript("return document.querySelector('[data-testid=\"selection-count\"]')?.textContent ?? null");

const cases = [
  ['del-sqlite', sqliteFile, 'sqlite'],
  ['del-pg', unique, 'pg'],
  ['del-mariadb', unique, 'mariadb'],
];

test('two rows picked with their checkboxes and one from its button are deleted, and only those; an edit of another row stays', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    for (const [connectionId, database, server] of cases) {
      await openTable(ui, connectionId, database, 'people');
      await shownIdsBecome(ui, [1, 2, 3, 4, 5], `${server}: the five people`);
      assert.equal(await selectionCount(ui), null, `${server}: no bar before a selection`);
      // Pending edits on a row that goes and on one that stays.
      await editName(ui, 2, 'bruno edited');
      await editName(ui, 3, 'carla edited');
      assert.equal(await pendingSummary(ui), '2 edits');

      await checkRow(ui, 2);
      assert.equal(await selectionCount(ui), '1 row selected');
      await checkRow(ui, 4);
      assert.equal(await selectionCount(ui), '2 rows selected');
      assert.equal((await driver.findElements(By.css(`${grid} tr[data-row-selected]`))).length, 2);
      if (server === 'sqlite') screenshot('deletes-selection.png');
      await ui.clickText('Delete', 'button');
      await shownIdsBecome(ui, [1, 3, 5], `${server}: the page after the bulk delete`);
      assert.deepEqual(ids(remainingIds[server]()), [1, 3, 5], `${server}: rows left after the bulk delete`);
      assert.equal(await selectionCount(ui), null, `${server}: the selection went with the rows`);
      assert.equal(await pendingSummary(ui), '1 edit', `${server}: only the deleted row's edit went`);
      assert.equal(await editedName(ui, 3), 'carla edited');

      await deleteFromButton(ui, 5);
      await shownIdsBecome(ui, [1, 3], `${server}: the page after the single delete`);
      assert.deepEqual(ids(remainingIds[server]()), [1, 3], `${server}: rows left after the single delete`);
      assert.equal(await editedName(ui, 3), 'carla edited', `${server}: the edit of another row survives a single delete`);
      await ui.clickText('Discard', 'button');
    }
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('select all, the cell menu, a refused delete, a row the quick filter hides, a table without a key, the document view', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  const selectAll = () => ui.find(`${grid} th[data-select-all] input`);
  try {
    // ana is held by an order: the server refuses, the row and the grid stay.
    await openTable(ui, 'del-pg', unique, 'people');
    await deleteFromButton(ui, 1);
    const message = await ui.waitFor('[aria-label="Dismiss error"]');
    const bar = await message.findElement(By.xpath('..'));
    await driver.wait(async () => (await bar.getText()).includes('Delete failed: '), 10000);
    assert.match(await bar.getText(), /Delete failed: .*foreign key/i);
    assert.ok((await ids(remainingIds.pg())).includes(1));
    await rowOf(ui, 1);
    await ui.click('[aria-label="Dismiss error"]');

    await openTable(ui, 'del-sqlite', sqliteFile, 'people');
    const rowCount = (await driver.findElements(By.css(`${grid} tbody tr[data-index]`))).length;
    await (await ui.find(`${grid} th[data-select-all] label`)).click();
    assert.equal(await selectionCount(ui), `${rowCount} row${rowCount === 1 ? '' : 's'} selected`);
    assert.equal(await (await selectAll()).isSelected(), true);
    // One row off: the header box shows the mixed mark.
    await ui.contextMenu(await (await rowOf(ui, 1)).findElement(By.css('td[data-col="1"]')));
    await ui.clickText('Deselect row', '*[@role="menuitem"]');
    assert.equal(await driver.executeScript(`return document.querySelector('${grid} th[data-select-all] input').indeterminate`), true);
    await ui.clickText('Clear', 'button');
    assert.equal(await selectionCount(ui), null);
    assert.equal(await (await selectAll()).isSelected(), false);

    // The cell menu's delete.
    const before = ids(remainingIds.sqlite());
    await ui.contextMenu(await (await rowOf(ui, 3)).findElement(By.css('td[data-col="1"]')));
    await ui.clickText('Delete row', '*[@role="menuitem"]');
    await driver.wait(async () => !ids(remainingIds.sqlite()).includes(3), 10000, 'carla deleted');
    assert.deepEqual(ids(remainingIds.sqlite()), before.filter((id) => id !== 3));

    // A row the quick filter hides stays selected; Delete asks first, naming
    // it: declined, nothing goes; agreed, it goes with the others.
    await openTable(ui, 'del-sqlite', sqliteFile, 'tasks', { browsed: true });
    await checkRow(ui, 1);
    await ui.fill('quick-filter', 'beta');
    await shownIdsBecome(ui, [2, 3], 'the rows the quick filter lets through');
    assert.equal(await (await selectAll()).isSelected(), false);
    await (await ui.find(`${grid} th[data-select-all] label`)).click();
    assert.equal(await selectionCount(ui), '3 rows selected');
    assert.equal(await driver.executeScript("return document.querySelector('[data-testid=\"selection-hidden\"]')?.textContent"), '(1 hidden by the filter)');
    await ui.clickText('Delete', 'button');
    let question = await driver.wait(until.alertIsPresent(), 10000, 'the question before deleting hidden rows');
    assert.equal(await question.getText(), 'Delete 3 selected rows? 1 of them is hidden by the quick filter.');
    await question.dismiss();
    assert.deepEqual(ids(remainingIds.sqlite('tasks')), [1, 2, 3, 4], 'declined: no task deleted');
    await ui.clickText('Delete', 'button');
    question = await driver.wait(until.alertIsPresent(), 10000, 'the question again');
    await question.accept();
    await driver.wait(async () => ids(remainingIds.sqlite('tasks')).length === 1, 10000, 'the three tasks deleted');
    assert.deepEqual(ids(remainingIds.sqlite('tasks')), [4]);

    await openTable(ui, 'del-sqlite', sqliteFile, 'notes', { browsed: true });
    for (const css of ['th[data-select-all]', 'td[data-row-check]', 'td[data-row-delete]', 'button[title="Delete row"]']) {
      assert.equal((await driver.findElements(By.css(`${grid} ${css}`))).length, 0, `${css} in a table without a key`);
    }
    await ui.contextMenu(await ui.find(`${grid} td[data-col="0"]`));
    const entries = await ui.texts('[role="menuitem"]');
    assert.ok(entries.includes('Copy row as JSON'), entries.join(', '));
    assert.ok(!entries.includes('Delete row') && !entries.includes('Select row'), entries.join(', '));
    await driver.actions().sendKeys(Key.ESCAPE).perform();

    // The document view deletes through the same road, after its confirmation.
    await openTable(ui, 'del-mariadb', unique, 'people');
    await ui.click('button[title="Document view"]');
    const card = await driver.wait(
      until.elementLocated(By.xpath("//*[@data-testid='document-view']//*[@data-document][contains(., 'carla')]")),
      20000,
      'the card of carla',
    );
    await hover(ui, await card.findElement(By.css('[data-field]')));
    await (await card.findElement(By.css('button[title="Delete document"]'))).click();
    await (await card.findElement(By.css('button[title="Click again to permanently delete"]'))).click();
    await driver.wait(async () => !ids(remainingIds.mariadb()).includes(3), 10000, 'carla deleted from the document view');
    assert.deepEqual(ids(remainingIds.mariadb()), [1]);
    await ui.until(
      `return document.querySelector('[data-testid="document-count"]')?.textContent === '1 document'`,
      'the reloaded document view',
    );
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
