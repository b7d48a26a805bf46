// Keys on the page's questions and dialogs in the real window: a saved
// connection reached with Tab and removed with Enter is asked about first,
// and the Enter after it answers Cancel; Escape closes the Create Table
// dialog and the theme picker, and Edit table structure, which takes the
// focus when it opens and, by Escape, its close button and Cancel alike,
// asks first when changes are pending.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { withProgram } from './lib/app.mjs';
import { treeNode } from './lib/page.mjs';
import { sqliteRecord } from './lib/servers.mjs';

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-questions-'));
const sqliteFile = join(workDir, 'q.db');
serverClients(sqliteFile).sqlite('CREATE TABLE t (id INTEGER PRIMARY KEY)');

after(() => rmSync(workDir, { recursive: true, force: true }));

const records = [
  { id: 'q-one', name: 'Kept one', ...sqliteRecord(sqliteFile) },
  { id: 'q-two', name: 'Kept two', ...sqliteRecord(sqliteFile) },
];

const activeTitle = (ui) => ui.driver.executeScript('return document.activeElement?.getAttribute("title") ?? document.activeElement?.textContent ?? null');
const shownNames = (ui) => ui.texts('[data-connection-id] button > span > span.truncate');
const REMOVE = '[role="dialog"][aria-label="Remove connection"]';

test('Tab to a saved connection\'s Remove and Enter asks first; the next Enter keeps it; Remove removes it', () =>
  withProgram(records, async (ui, { driver }) => {
    await ui.waitFor('[data-connection-id="q-one"]');
    // From the row's own button, Tab on to its Remove, and Enter.
    const removeByKeys = async () => {
      await driver.executeScript('document.querySelector(\'[data-connection-id="q-one"] button\').focus()');
      for (let step = 0; step < 6 && (await activeTitle(ui)) !== 'Remove'; step++) await driver.switchTo().activeElement().sendKeys(Key.TAB);
      assert.equal(await activeTitle(ui), 'Remove', 'Tab reached Remove');
      await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    };
    await removeByKeys();
    const question = await ui.waitFor(REMOVE);
    await driver.wait(async () => (await question.getText()).includes('Remove the saved connection "Kept one"?'), 5000, 'the question shown');
    assert.deepEqual(await shownNames(ui), ['Kept one', 'Kept two'], 'nothing removed on one key');

    // The focus is on Cancel: a second Enter keeps the connection.
    assert.equal(await activeTitle(ui), 'Cancel');
    await driver.switchTo().activeElement().sendKeys(Key.ENTER);
    await driver.wait(async () => (await driver.findElements(By.css(REMOVE))).length === 0, 5000, 'the question gone');
    assert.deepEqual(await shownNames(ui), ['Kept one', 'Kept two']);

    // Escape keeps it too; the Remove button removes it.
    await removeByKeys();
    await ui.waitFor(REMOVE);
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await driver.wait(async () => (await driver.findElements(By.css(REMOVE))).length === 0, 5000, 'Escape closed the question');
    assert.deepEqual(await shownNames(ui), ['Kept one', 'Kept two']);
    await removeByKeys();
    await ui.clickText('Remove', `*[@role='dialog']//button`);
    await ui.until(`return document.querySelectorAll('[data-connection-id]').length === 1`, 'the connection removed');
    assert.deepEqual(await shownNames(ui), ['Kept two']);
  }));

test('Escape closes the Create Table dialog and the theme picker', () =>
  withProgram(records, async (ui, { driver }) => {
    const row = await driver.wait(until.elementLocated(By.css('[data-connection-id="q-one"]')), 20000);
    await row.findElement(By.css('button')).click();
    await ui.contextMenu(await treeNode(ui, 'q-one', 'database', sqliteFile));
    await ui.clickText('Create table', '*[@role="menuitem"]');
    const name = await ui.waitFor('[role="dialog"][aria-label="Create Table"] input[name="table-name"]');
    await name.sendKeys('half_typed', Key.ESCAPE);
    await driver.wait(async () => (await driver.findElements(By.css('[role="dialog"][aria-label="Create Table"]'))).length === 0, 5000, 'Escape closed Create Table');

    await ui.click('button[title="Theme"]');
    await ui.waitForText('Theme', 'div');
    const pickerOpen = () => driver.executeScript('return [...document.querySelectorAll("div")].some((e) => e.textContent.trim() === "Theme" && e.className.includes("uppercase"))');
    assert.equal(await pickerOpen(), true, 'the picker open');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await driver.wait(async () => !(await pickerOpen()), 5000, 'Escape closed the theme picker');
  }));

test('Edit table structure takes the focus; Escape closes it, asking first when a change is pending', () =>
  withProgram(records, async (ui, { driver }) => {
    const dialog = '[role="dialog"][aria-label="Edit table structure"]';
    const open = () => driver.findElements(By.css(dialog)).then((found) => found.length === 1);
    const openEditor = async () => {
      await ui.contextMenu(await treeNode(ui, 'q-one', 'table', 't'));
      await ui.clickText('Edit structure', '*[@role="menuitem"]');
      await ui.waitFor(`${dialog} input[name="column-name"]`);
    };
    const row = await driver.wait(until.elementLocated(By.css('[data-connection-id="q-one"]')), 20000);
    await row.findElement(By.css('button')).click();
    await (await treeNode(ui, 'q-one', 'database', sqliteFile)).click();
    await openEditor();
    assert.equal(await driver.executeScript(`return document.activeElement === document.querySelector('${dialog}')`), true, 'the dialog has the focus');
    await driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await driver.wait(async () => !(await open()), 5000, 'Escape closed it');

    // A pending change: Escape asks; dismissed, the dialog and the change stay.
    await openEditor();
    const name = await ui.waitFor(`${dialog} input[name="column-name"]`);
    await name.sendKeys('x', Key.ESCAPE);
    let asked = await driver.wait(until.alertIsPresent(), 10000, 'the question before the change is lost');
    assert.equal(await asked.getText(), 'Discard 1 pending change?');
    await asked.dismiss();
    assert.equal(await open(), true, 'kept open');
    assert.equal(await name.getAttribute('value'), 'idx');
    await name.sendKeys(Key.ESCAPE);
    asked = await driver.wait(until.alertIsPresent(), 10000, 'asked again');
    await asked.accept();
    await driver.wait(async () => !(await open()), 5000, 'closed on the answer');
  }));

test('Edit table structure: its close button and Cancel close at once with nothing pending, and ask first with a change pending', () =>
  withProgram(records, async (ui, { driver }) => {
    const dialog = '[role="dialog"][aria-label="Edit table structure"]';
    const open = () => driver.findElements(By.css(dialog)).then((found) => found.length === 1);
    const openEditor = async () => {
      await ui.contextMenu(await treeNode(ui, 'q-one', 'table', 't'));
      await ui.clickText('Edit structure', '*[@role="menuitem"]');
      return ui.waitFor(`${dialog} input[name="column-name"]`);
    };
    const ways = {
      'the close button': () => ui.click(`${dialog} button[title="Close"]`),
      Cancel: () => ui.clickText('Cancel', `*[@aria-label='Edit table structure']//button`),
    };
    const row = await driver.wait(until.elementLocated(By.css('[data-connection-id="q-one"]')), 20000);
    await row.findElement(By.css('button')).click();
    await (await treeNode(ui, 'q-one', 'database', sqliteFile)).click();
    for (const [way, leave] of Object.entries(ways)) {
      await openEditor();
      await leave();
      await driver.wait(async () => !(await open()), 5000, `${way} closed it with nothing pending`);

      const name = await openEditor();
      await name.sendKeys('x');
      await leave();
      let asked = await driver.wait(until.alertIsPresent(), 10000, `${way} asks before the change is lost`);
      assert.equal(await asked.getText(), 'Discard 1 pending change?');
      await asked.dismiss();
      assert.equal(await open(), true, `kept open on ${way}`);
      assert.equal(await name.getAttribute('value'), 'idx', 'the change kept');
      await leave();
      asked = await driver.wait(until.alertIsPresent(), 10000, `${way} asks again`);
      await asked.accept();
      await driver.wait(async () => !(await open()), 5000, `closed on the answer to ${way}`);
    }
  }));
