// Two tabs editing one cell, read back with each server's own client: tab A
// edits a row's cell, its duplicate B edits the same cell and applies, then
// A applies. A's Apply does not write over B's value without a word: it
// names the cell that changed meanwhile and writes A's other edit; kept, the
// next Apply writes A's text over it; dropped, B's value stays.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { dropSchemaAndFolder, serverClients } from './lib/clients.mjs';
import { launch, makeHome, saveConnections, screenshot } from './lib/app.mjs';
import { applyChanges, openTable, page, pendingSummary, rowCell, typeInCell } from './lib/page.mjs';
import { pgRecord, sqliteRecord } from './lib/servers.mjs';

const unique = `stale_${process.pid}`;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-stale-'));
const sqliteFile = join(workDir, 'stale.db');
const clients = serverClients(sqliteFile);

const KINDS = [
  { driver: 'sqlite', id: 's-sqlite', schema: sqliteFile, table: 'items', record: sqliteRecord(sqliteFile), seed: ['CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, note TEXT)'] },
  {
    driver: 'postgres',
    id: 's-pg',
    schema: unique,
    table: `${unique}.items`,
    record: pgRecord(),
    seed: [`CREATE SCHEMA ${unique}`, `CREATE TABLE ${unique}.items (id integer PRIMARY KEY, name text, note text)`],
  },
];

before(() => {
  for (const kind of KINDS) {
    for (const sql of kind.seed) clients[kind.driver](sql);
    clients[kind.driver](`INSERT INTO ${kind.table} VALUES (1, 'one', 'a'), (2, 'two', 'b')`);
  }
});

after(() => dropSchemaAndFolder(clients, unique, workDir));

const tabNamed = (title) => By.xpath(`//*[@role='tab'][.//span[normalize-space(.)='${title}']]`);
const STALE = '[data-testid="stale-edits"]';

for (const kind of KINDS) {
  test(`${kind.driver}: a stale edit in a second tab is named, not written over the newer value; kept it is written, dropped it is not`, async () => {
    const home = makeHome();
    saveConnections(home, [{ id: kind.id, name: `Stale ${kind.driver}`, ...kind.record }]);
    const { driver, stop } = await launch({ home });
    const ui = page(driver);
    const sql = clients[kind.driver];
    try {
      await openTable(ui, kind.id, kind.schema, 'items');
      // Tab A: two cells of row 1 and one of row 2.
      await typeInCell(ui, await rowCell(ui, '1', 1), 'from A');
      await typeInCell(ui, await rowCell(ui, '1', 2), 'note from A');
      await typeInCell(ui, await rowCell(ui, '2', 1), 'two from A');

      await ui.contextMenu(await driver.findElement(tabNamed('items')));
      await ui.clickText('Duplicate Tab', '*[@role="menuitem"]');
      await ui.until(`return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.includes('items (copy)') && document.querySelector('[data-testid="results-grid"] tbody tr[data-index]')`, 'the copy');
      await typeInCell(ui, await rowCell(ui, '1', 1), 'from B');
      await typeInCell(ui, await rowCell(ui, '2', 1), 'two from B');
      await applyChanges(ui);
      assert.equal(sql(`SELECT name FROM ${kind.table} ORDER BY id`), 'from B\ntwo from B');

      await (await driver.findElement(tabNamed('items'))).click();
      await ui.until(`return document.querySelector('[data-pending-summary]')?.textContent === '3 edits'`, 'tab A with its edits');
      await ui.clickText('Apply', 'button');
      const bar = await ui.waitFor(STALE);
      await driver.wait(async () => (await bar.getText()).includes('Row 2'), 10000, 'the stale cells named').catch(async (error) => {
        error.message += `; the bar read ${JSON.stringify(await bar.getText())}; the table holds ${JSON.stringify(sql(`SELECT id, name, note FROM ${kind.table} ORDER BY id`))}`;
        throw error;
      });
      const named = await driver.executeScript(`return [...document.querySelectorAll('${STALE} [data-stale-cell] span')].map((e) => e.textContent)`);
      assert.deepEqual(named, ['Row 1, name: changed meanwhile from "one" to "from B"', 'Row 2, name: changed meanwhile from "two" to "two from B"']);
      screenshot(`stale-edits-${kind.driver}.png`);
      // Only the cell nobody else changed was written.
      assert.equal(sql(`SELECT id, name, note FROM ${kind.table} ORDER BY id`), '1|from B|note from A\n2|two from B|b');
      await ui.until(`return document.querySelector('[data-pending-summary]')?.textContent === '2 edits'`, 'the two stale edits still pending');

      // Keep A's text for row 1, drop it for row 2.
      const answer = async (row, button) =>
        (await driver.findElement(By.xpath(`//*[@data-testid='stale-edits']//*[@data-stale-cell][span[starts-with(., 'Row ${row},')]]//button[normalize-space(.)='${button}']`))).click();
      await answer(1, 'Keep mine');
      await answer(2, 'Drop mine');
      assert.equal(await pendingSummary(ui), '1 edit');
      await applyChanges(ui);
      assert.equal(sql(`SELECT id, name, note FROM ${kind.table} ORDER BY id`), '1|from A|note from A\n2|two from B|b');
      assert.equal((await driver.findElements(By.css(STALE))).length, 0);
    } finally {
      await stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
}
