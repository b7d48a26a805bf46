// The document view in the real window: a SQLite table switched from the
// table to documents, searched with the quick filter (marks on the matches),
// a card folded and one document copied as JSON; fields named with digits
// copied in their stored order; an empty table with a pending insert row
// still shown as documents.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { Harness } from './lib/harness.mjs';
import { readClipboard } from './lib/clients.mjs';
import { launch, makeHome, screenshot, saveConnections } from './lib/app.mjs';
import { sqliteRecord } from './lib/servers.mjs';
import { page, openTable } from './lib/page.mjs';

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-documents-'));
const sqliteFile = join(workDir, 'documents.db');
const sqlite = sqliteRecord(sqliteFile);

before(async () => {
  const harness = new Harness();
  try {
    const connectionId = await harness.call('connect', { config: { id: 'seed-sqlite', name: 'seed', ...sqlite } });
    for (const query of [
      'CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)',
      "INSERT INTO people VALUES (1, 'Alice', 10), (2, 'bob', 20), (3, 'MALICE', 30)",
      // Field names of digits, which a JavaScript object would list first.
      'CREATE TABLE ranked (id INTEGER PRIMARY KEY, "b" TEXT, "2" TEXT, "1" TEXT)',
      "INSERT INTO ranked VALUES (1, 'bee', 'two', 'one')",
      'CREATE TABLE empty (id INTEGER PRIMARY KEY, note TEXT)',
    ]) {
      await harness.call('execute_query', { connectionId, query });
    }
    await harness.call('disconnect', { connectionId });
  } finally {
    await harness.close();
  }
});

after(() => rmSync(workDir, { recursive: true, force: true }));

const records = [{ id: 'doc-sqlite', name: 'Documents file', ...sqlite }];

const count = (ui) => ui.driver.executeScript('return document.querySelector("[data-testid=document-count]")?.textContent');

test('a SQLite table as documents: search, fold, copy', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await openTable(ui, 'doc-sqlite', sqliteFile, 'people');
    await ui.click('button[title="Document view"]');
    await ui.waitFor('[data-testid="document-view"] [data-document="2"]');
    assert.equal(await count(ui), '3 documents');

    await ui.fill('quick-filter', 'alice');
    await ui.until('return document.querySelector("[data-testid=document-count]")?.textContent === "2 documents · filtered from 3"', 'the filtered count');
    assert.deepEqual(await ui.texts('[data-testid="document-view"] mark'), ['Alice', 'ALICE']);
    assert.equal((await driver.findElements(By.css('[data-document="1"]'))).length, 0);

    await ui.click('[data-document="0"] button[title="Collapse document"]');
    await ui.until('return !document.querySelector(\'[data-document="0"] [data-field]\')', 'the first card folded');
    await ui.waitFor('[data-document="0"] button[title="Expand document"]');

    const card = await ui.find('[data-document="2"]');
    await driver.actions().move({ origin: card }).perform();
    await ui.click('[data-document="2"] button[title="Copy document as JSON"]');
    await ui.until('return document.querySelector(\'[data-document="2"] button[title="Copy document as JSON"]\')?.textContent === "Copied"', 'the Copied mark');
    assert.equal(readClipboard(), '{\n  "id": 3,\n  "name": "MALICE",\n  "n": 30\n}');
  } catch (error) {
    screenshot('documents-failed.png');
    throw error;
  } finally {
    await stop();
  }
});

test('field order and an empty table with a pending insert in the document view', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await openTable(ui, 'doc-sqlite', sqliteFile, 'ranked');
    await ui.click('button[title="Document view"]');
    const card = await ui.waitFor('[data-testid="document-view"] [data-document="0"]');
    await driver.actions().move({ origin: card }).perform();
    await ui.click('[data-document="0"] button[title="Copy document as JSON"]');
    await ui.until('return document.querySelector(\'[data-document="0"] button[title="Copy document as JSON"]\')?.textContent === "Copied"', 'the Copied mark');
    assert.equal(readClipboard(), '{\n  "id": 1,\n  "b": "bee",\n  "2": "two",\n  "1": "one"\n}');

    // An empty table: an insert row switches the document view to the table,
    // and choosing the document view again shows documents, not the grid.
    const empty = await driver.wait(
      until.elementLocated(By.xpath("//*[@data-tree-connection='doc-sqlite']//*[@data-node='table'][.//span[normalize-space(.)='empty']]")),
      20000,
    );
    await empty.click();
    await ui.until('return document.querySelector("[data-testid=results-notice]")?.textContent.startsWith("No results.")', 'the empty table');
    await ui.click('button[title="Document view"]');
    await ui.click('button[title="Insert new row (Ctrl+I)"]');
    await ui.waitFor('[data-testid="results-grid"] tr[data-insert-row="0"]');
    await ui.click('button[title="Document view"]');
    await ui.waitFor('[data-testid="document-view"]');
    assert.equal(await count(ui), '0 documents');
    assert.equal((await driver.findElements(By.css('[data-testid="results-grid"]'))).length, 0);
  } catch (error) {
    screenshot('documents-order-failed.png');
    throw error;
  } finally {
    await stop();
  }
});
