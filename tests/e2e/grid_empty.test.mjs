// An empty SQLite table in the real window shows its columns' headers with
// "No results." below them.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { GRID, gridColumns, treeNode } from './lib/page.mjs';
import { sqliteWindow } from './lib/sqliteWindow.mjs';

const db = sqliteWindow('grid-empty');

before(() => db.sqlite('CREATE TABLE nobody (id INTEGER PRIMARY KEY, nickname TEXT, born TEXT)'));
after(db.remove);

test('an empty table shows its columns above "No results."', async () => {
  await db.withWindow(async (ui) => {
    const row = await ui.waitFor(`[data-connection-id="${db.connectionId}"]`);
    await row.findElement(By.css('button')).click();
    await (await treeNode(ui, db.connectionId, 'database', db.file)).click();
    await (await treeNode(ui, db.connectionId, 'table', 'nobody')).click();
    await ui.until(`return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() === 'nobody'`, 'the tab of the empty table');
    await ui.until(`return document.querySelector('${GRID} [data-testid="results-notice"]')?.textContent.startsWith('No results.')`, 'the notice in the grid');
    assert.deepEqual(await gridColumns(ui), ['id', 'nickname', 'born']);
    const [header, notice] = await ui.driver.executeScript(
      `return [document.querySelector('${GRID} thead').getBoundingClientRect().bottom,
               document.querySelector('${GRID} [data-testid="results-notice"]').getBoundingClientRect().top]`,
    );
    assert.ok(notice >= header - 0.5, `the notice (top ${notice}) is below the headers (bottom ${header})`);
  });
});
