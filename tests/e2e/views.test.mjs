// What the views say and keep, in the real window: a filter applied on a
// later page starts again at the first one, closing a tab with a pending
// edit asks first, and an Apply that fails part-way on MariaDB says how many
// changes it saved and keeps only the others, read back with `mariadb`.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { launch, makeHome, screenshot, saveConnections } from './lib/app.mjs';
import { GRID, openTable, page, pendingSummary, rowCell, typeInCell } from './lib/page.mjs';
import { dropSeeded, seed } from './lib/seed.mjs';
import { mariadbRecord, pgRecord, sqliteRecord } from './lib/servers.mjs';

const unique = `views_${process.pid}`;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-views-'));
const sqliteFile = join(workDir, 'views.db');
const clients = serverClients(sqliteFile);
const mariadb = mariadbRecord();

before(async () => {
  clients.sqlite(
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) INSERT INTO items SELECT i, 'row ' || i FROM n;",
  );
  await seed([
    [mariadb, [
      `CREATE DATABASE ${unique}`,
      `CREATE TABLE ${unique}.visits (id int PRIMARY KEY, day date)`,
      `INSERT INTO ${unique}.visits VALUES (1, '2026-01-01'), (2, '2026-01-02'), (3, '2026-01-03'), (4, '2026-01-04')`,
    ]],
  ]);
});

after(async () => {
  await dropSeeded(pgRecord(), mariadb, unique);
  rmSync(workDir, { recursive: true, force: true });
});

const records = [
  { id: 'v-sqlite', name: 'Views file', ...sqliteRecord(sqliteFile) },
  { id: 'v-mariadb', name: 'Views MariaDB', ...mariadb },
];

const shownIds = (ui) => ui.texts(`${GRID} tbody tr[data-index] td[data-col="0"]`);
const pageNumber = (ui) => ui.driver.executeScript('return document.querySelector("[data-page-number]")?.textContent');
const button = (ui, title) => ui.find(`button[title="${title}"]`);

async function untilPage(ui, number, firstId) {
  await ui.until(
    `return document.querySelector('[data-page-number]')?.textContent === arguments[0]
      && document.querySelector('${GRID} tbody tr[data-index] td[data-col="0"]')?.textContent.trim() === arguments[1]`,
    `page ${number} from ${firstId}`,
    String(number),
    String(firstId),
  );
}

test('SQLite: a filter applied on page 3 and the quick filter start again at the first page', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await openTable(ui, 'v-sqlite', sqliteFile, 'items');
    await (await button(ui, 'Next page')).click();
    await untilPage(ui, 2, 101);
    await (await button(ui, 'Next page')).click();
    await untilPage(ui, 3, 201);

    await (await button(ui, 'Filter rows')).click();
    const line = await ui.waitFor('[data-filter-row]');
    await ui.choose(await line.findElement(By.css('select[name="filter-column"]')), 'id');
    await ui.choose(await line.findElement(By.css('select[name="filter-operator"]')), 'eq');
    const box = await line.findElement(By.css('[name="filter-value"]'));
    await box.click();
    await box.sendKeys('5', Key.ENTER);
    await untilPage(ui, 1, 5);
    assert.deepEqual(await shownIds(ui), ['5'], 'the filtered row, not "No results"');

    await ui.clickText('Clear all', 'button');
    await untilPage(ui, 1, 1);
    await (await button(ui, 'Next page')).click();
    await untilPage(ui, 2, 101);
    await ui.fill('quick-filter', 'row 7');
    await untilPage(ui, 1, 7);
    assert.equal(await pageNumber(ui), '1');
    assert.deepEqual(await shownIds(ui), ['7', '70', '71', '72', '73', '74', '75', '76', '77', '78', '79']);
  } catch (error) {
    screenshot('views-filter-failed.png');
    throw error;
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('SQLite: closing a tab that holds a pending edit asks first', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  const itemsTab = `//*[@role='tab'][.//span[normalize-space(.)='items']]`;
  const closeButton = () => driver.findElement(By.xpath(`${itemsTab}//button`));
  try {
    await openTable(ui, 'v-sqlite', sqliteFile, 'items');
    await typeInCell(ui, await rowCell(ui, '3', 1), 'kept edit');
    assert.equal(await pendingSummary(ui), '1 edit');

    await (await closeButton()).click();
    let question = await driver.wait(until.alertIsPresent(), 10000, 'the question before closing');
    assert.equal(await question.getText(), 'Discard 1 pending change?');
    await question.dismiss();
    assert.equal((await driver.findElements(By.xpath(itemsTab))).length, 1, 'declined: the tab stays');
    assert.equal(await pendingSummary(ui), '1 edit', 'declined: the edit stays');

    await ui.contextMenu(await driver.findElement(By.xpath(itemsTab)));
    await ui.clickText('Close All', '*[@role="menuitem"]');
    question = await driver.wait(until.alertIsPresent(), 10000, 'the question before Close All');
    assert.equal(await question.getText(), 'Discard 1 pending change?');
    await question.accept();
    await driver.wait(async () => (await driver.findElements(By.xpath(itemsTab))).length === 0, 10000, 'agreed: the tab goes');
    assert.equal(clients.sqlite('SELECT name FROM items WHERE id = 3'), 'row 3', 'nothing was written');
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('MariaDB: an Apply refused at its fourth change says three were saved and keeps only the fourth', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await openTable(ui, 'v-mariadb', unique, 'visits');
    for (const [id, day] of [['1', '2026-02-01'], ['2', '2026-02-02'], ['3', '2026-02-03'], ['4', 'not a date']]) {
      await typeInCell(ui, await rowCell(ui, id, 1), day);
    }
    assert.equal(await pendingSummary(ui), '4 edits');
    await ui.clickText('Apply', 'button');
    const bar = await ui.until(
      `const text = document.querySelector('[aria-label="Dismiss error"]')?.parentElement?.textContent ?? ''; return text.includes('Apply failed: ') && text`,
      'the Apply error',
    );
    assert.match(bar, /Apply failed: .*date/i);
    assert.match(bar, /3 of 4 changes saved; 1 still pending\./);
    await ui.until(`return document.querySelector('[data-testid="pending-changes"] [data-pending-summary]')?.textContent === '1 edit'`, 'only the refused edit pending');
    assert.equal(clients.mariadb(`SELECT id, day FROM ${unique}.visits ORDER BY id`), '1|2026-02-01\n2|2026-02-02\n3|2026-02-03\n4|2026-01-04');
    screenshot('views-partial-apply.png');
  } catch (error) {
    screenshot('views-partial-apply-failed.png');
    throw error;
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
