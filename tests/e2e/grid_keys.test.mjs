// Cell editing by keyboard on a SQLite file in the real window, as a
// spreadsheet habit meets it: Tab and Enter after a double-click edit cells
// and delete nothing, Shift+Tab goes back, and Enter or Space on a row's
// delete button deletes nothing (read back with sqlite3).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import { applyChanges, GRID, openTable, pendingSummary, rowCell } from './lib/page.mjs';
import { sqliteWindow } from './lib/sqliteWindow.mjs';

const db = sqliteWindow('grid-keys');
const ROWS = 6;

before(() =>
  db.sqlite(`CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT, note TEXT);
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ROWS}) INSERT INTO people SELECT i, 'p' || i, 'n' || i FROM n;`),
);
after(db.remove);

const activeEditor = (ui) =>
  ui.driver.executeScript(`const input = document.querySelector('${GRID} td[data-col] textarea');
    return input && document.activeElement === input ? [input.closest('tr').dataset.rowNumber, input.closest('td').dataset.col] : null`);

test('Tab moves a cell editor on, Enter saves, and no key deletes a row', async () => {
  await db.withWindow(async (ui) => {
    const { driver } = ui;
    await openTable(ui, db.connectionId, db.file, 'people');
    // As a user does: the pointer stays on the row after the double-click,
    // which shows the row's delete button.
    await driver.actions().doubleClick(await rowCell(ui, '1', 1)).perform();
    await ui.until(`return document.activeElement?.matches('${GRID} td[data-col="1"] textarea')`, 'the editor on the name');
    await driver.switchTo().activeElement().sendKeys('new', Key.TAB);
    assert.deepEqual(await activeEditor(ui), ['1', '2'], 'Tab opened the editor on the next cell');
    await driver.switchTo().activeElement().sendKeys('more', Key.ENTER);
    await ui.until(`return !document.querySelector('${GRID} td[data-col] textarea')`, 'the editor closed');
    assert.equal(await pendingSummary(ui), '2 edits');
    assert.equal(db.sqlite('SELECT count(*) FROM people'), String(ROWS), 'no row deleted');

    // Shift+Tab goes back; Tab past the row's end goes on to the next row.
    await driver.actions().doubleClick(await rowCell(ui, '2', 2)).perform();
    await ui.until(`return document.activeElement?.matches('${GRID} td[data-col="2"] textarea')`, 'the editor on the note');
    await driver.switchTo().activeElement().sendKeys(Key.chord(Key.SHIFT, Key.TAB));
    assert.deepEqual(await activeEditor(ui), ['2', '1']);
    await driver.switchTo().activeElement().sendKeys(Key.TAB, Key.TAB);
    assert.deepEqual(await activeEditor(ui), ['3', '0']);
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);

    // Enter and Space on a row's delete button, should it have the focus.
    const button = await (await rowCell(ui, '4', 1)).findElement(By.xpath('../td[@data-row-delete]/button'));
    await driver.executeScript('arguments[0].focus()', button);
    await driver.switchTo().activeElement().sendKeys(Key.ENTER, Key.SPACE);
    await driver.sleep(1000);
    assert.equal(await driver.executeScript(`return document.querySelectorAll('${GRID} tbody tr[data-index]').length`), ROWS);
    assert.equal(db.sqlite('SELECT count(*) FROM people'), String(ROWS), 'no row deleted by a key');

    await applyChanges(ui);
    assert.equal(db.sqlite('SELECT id, name, note FROM people WHERE id <= 2 ORDER BY id'), '1|new|more\n2|p2|n2');
    assert.equal(db.sqlite('SELECT count(*) FROM people'), String(ROWS));
  });
});

// The focus fell to the page after Enter in an insert row's editor, and a
// new insert row had no cursor.
test('a new insert row takes the typing at once, and Enter gives the keys back to the grid', async () => {
  await db.withWindow(async (ui) => {
    const { driver } = ui;
    await openTable(ui, db.connectionId, db.file, 'people');
    await ui.click('button[title="Insert new row (Ctrl+I)"]');
    await ui.until(`return document.activeElement?.matches('${GRID} tr[data-insert-row="0"] textarea')`, 'the editor on the new row');
    const column = await driver.executeScript('return document.activeElement.closest("td").dataset.insertCol');
    await driver.switchTo().activeElement().sendKeys('typed at once', Key.ENTER);
    await ui.until(`return document.activeElement?.matches('${GRID}')`, 'the grid has the keys');
    assert.equal(await driver.executeScript(`return document.querySelector('${GRID} tr[data-insert-row="0"] td[data-insert-col="${column}"]').textContent`), 'typed at once');

    await ui.clickText('Add row', 'button');
    await ui.until(`return document.activeElement?.matches('${GRID} tr[data-insert-row="1"] textarea')`, 'the editor on the second new row');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await ui.until(`return document.activeElement?.matches('${GRID}')`, 'the grid has the keys after Escape');
    await ui.clickText('Discard', 'button');
  });
});
