// The smallest window (900x600) with both side panels open: the data
// toolbar's Export, font size and paging buttons are what a click on them
// reaches, and they act.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { screenshot } from './lib/app.mjs';
import { openTable } from './lib/page.mjs';
import { sqliteWindow } from './lib/sqliteWindow.mjs';

const db = sqliteWindow('small-window');

before(() =>
  db.sqlite(`CREATE TABLE pages (id INTEGER PRIMARY KEY);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) INSERT INTO pages SELECT i FROM n;`),
);
after(db.remove);

test('at 900x600 Export and the paging buttons can be clicked', async () => {
  await db.withWindow(async (ui) => {
    const { driver } = ui;
    await driver.manage().window().setRect({ width: 900, height: 600 });
    await ui.until('return window.innerWidth === 900 && window.innerHeight === 600', 'the window at 900x600');
    await openTable(ui, db.connectionId, db.file, 'pages');
    screenshot('grid-keys-900x600.png');
    // The control itself is what a click at its centre reaches.
    const covered = (titles) =>
      driver.executeScript(
        `return arguments[0].filter((title) => {
           const button = document.querySelector('button[title="' + title + '"]');
           const box = button.getBoundingClientRect();
           return !button.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
         })`,
        titles,
      );
    assert.deepEqual(await covered(['Export results', 'Next page', 'Increase font size (12px)']), [], 'controls hidden under another view');
    await ui.click('button[title="Next page"]');
    await ui.until('return document.querySelector("[data-page-number]")?.textContent === "2"', 'the second page');
    assert.deepEqual(await covered(['Previous page']), []);
    await ui.click('button[title="Previous page"]');
    await ui.until('return document.querySelector("[data-page-number]")?.textContent === "1"', 'the first page again');
    await ui.click('button[title="Export results"]');
    await ui.waitForText('Export as CSV', 'button');
  });
});
