// Pending changes in the real window, read back with each server's client:
// closing the window (its own Close button, or the window manager's close)
// with a pending edit asks first, and declining keeps the window and the
// edit; an empty table of SQLite, PostgreSQL or MariaDB shows its columns,
// so its first row is typed into the grid and applied; a duplicated tab
// starts with nothing pending; a window whose web process ended still closes.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { treeOf } from './lib/processes.mjs';
import { screenshot, withProgram } from './lib/app.mjs';
import { applyChanges, GRID, gridColumns, openTable, pendingSummary, rowCell, rowCellText, treeNode, typeInCell } from './lib/page.mjs';
import { dropSeeded, seed } from './lib/seed.mjs';
import { mariadbRecord, pgRecord, sqliteRecord } from './lib/servers.mjs';

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-pending-'));
const sqliteFile = join(workDir, 'pending.db');
const clients = serverClients(sqliteFile);
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const WINDOW_TITLE = 'Ostrel Database Management';

const unique = `pending_${process.pid}`;

// An empty table on each SQL kind; `table` names it for the kind's client.
const EMPTY_TABLES = [
  { driver: 'sqlite', id: 'p-sqlite', database: sqliteFile, table: 'fresh', record: sqliteRecord(sqliteFile) },
  { driver: 'postgres', id: 'p-pg', database: unique, table: `${unique}.fresh`, record: pgRecord() },
  { driver: 'mariadb', id: 'p-mariadb', database: unique, table: `${unique}.fresh`, record: mariadbRecord() },
];

before(async () => {
  clients.sqlite(
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO items VALUES (1, 'one'), (2, 'two'), (3, 'three');" +
      "CREATE TABLE fresh (id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER, note TEXT DEFAULT 'none');",
  );
  await seed([
    [pgRecord(), [`CREATE SCHEMA ${unique}`, `CREATE TABLE ${unique}.fresh (id serial PRIMARY KEY, name text NOT NULL, qty integer, note text DEFAULT 'none')`]],
    [mariadbRecord(), [`CREATE DATABASE ${unique}`, `CREATE TABLE ${unique}.fresh (id int AUTO_INCREMENT PRIMARY KEY, name varchar(40) NOT NULL, qty int, note varchar(40) DEFAULT 'none')`]],
  ]);
});

after(async () => {
  await dropSeeded(pgRecord(), mariadbRecord(), unique);
  rmSync(workDir, { recursive: true, force: true });
});

const records = EMPTY_TABLES.map((kind) => ({ id: kind.id, name: `Pending ${kind.driver}`, ...kind.record }));

// The tab strip's tab showing this title.
const tabNamed = (title) => By.xpath(`//*[@role='tab'][.//span[normalize-space(.)='${title}']]`);

const QUESTION = '[role="dialog"][aria-label="Pending changes"]';
const wmClose = () => execFileSync(python, [join(import.meta.dirname, 'lib', 'wm_close.py'), WINDOW_TITLE]);

const alertShown = (driver) =>
  driver.switchTo().alert().then(
    () => true,
    () => false,
  );

const closeWays = [
  ['the title bar\'s Close', (ui) => ui.click('header button[title="Close"]')],
  ['the window manager\'s close', wmClose],
];

for (const [way, close] of closeWays) {
  test(`SQLite: ${way} with a pending edit asks, and declining keeps the window and the edit`, () =>
    withProgram(records, async (ui, { driver }) => {
      await openTable(ui, 'p-sqlite', sqliteFile, 'items');
      await typeInCell(ui, await rowCell(ui, '2', 1), 'kept');
      assert.equal(await pendingSummary(ui), '1 edit');

      await close(ui);
      // The program's own question, with its own title: not the webview's.
      const question = await ui.waitFor(QUESTION);
      assert.equal(await question.getAttribute('aria-label'), 'Pending changes');
      // Read once it has faded in: WebDriver shows no text while it is transparent.
      const text = await ui.find('[data-testid="close-question"]');
      await driver.wait(async () => (await text.getText()) !== '', 10000, 'the question shown');
      assert.equal(await text.getText(), 'Discard 1 pending change?');
      assert.equal(await alertShown(driver), false, 'no webview dialog');
      await ui.clickText('Cancel', 'button');
      await driver.wait(async () => (await driver.findElements(By.css(QUESTION))).length === 0, 10000, 'the question gone');
      // The window still answers, and its edit is still there to apply.
      assert.equal(await driver.executeScript('return document.visibilityState'), 'visible');
      assert.equal(await pendingSummary(ui), '1 edit', 'declined: the edit stays');
      await applyChanges(ui);
      assert.equal(clients.sqlite('SELECT name FROM items WHERE id = 2'), 'kept');
      clients.sqlite("UPDATE items SET name = 'two' WHERE id = 2");
    }));
}

test('SQLite: the window closes at once when nothing is pending, on the window manager\'s close too', () =>
  withProgram(records, async (ui, { driver }) => {
    await openTable(ui, 'p-sqlite', sqliteFile, 'items');
    execFileSync(python, [join(import.meta.dirname, 'lib', 'wm_close.py'), WINDOW_TITLE]);
    // The window goes with the program: the page stops answering.
    await driver.wait(
      () => driver.executeScript('return 1').then(() => false, () => true),
      10000,
      'the window to close',
    );
  }));

// The processes this test run started whose name is `name`.
const processesNamed = (name) =>
  treeOf(process.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === name;
    } catch {
      return false;
    }
  });

test('SQLite: with its web process gone, the window manager\'s close still ends the program', () =>
  withProgram(records, async (ui, { driver }) => {
    await openTable(ui, 'p-sqlite', sqliteFile, 'items');
    await typeInCell(ui, await rowCell(ui, '2', 1), 'lost with the page');
    const [program] = processesNamed('ostrel');
    assert.ok(program, 'the program runs');
    for (const pid of processesNamed('WebKitWebProces')) process.kill(pid, 'SIGKILL');
    // The page that listened for the close is gone: nothing is left to ask.
    await driver.wait(() => processesNamed('WebKitWebProces').length === 0, 10000, 'the web process gone');
    // The closes go on until the program has ended; the window may be gone a
    // moment before the process is, but it must be there for the first.
    let asked = false;
    await driver.wait(
      () => {
        const found = spawnSync(python, [join(import.meta.dirname, 'lib', 'wm_close.py'), WINDOW_TITLE]).status === 0;
        assert.ok(found || asked, 'the window there to be closed');
        asked = true;
        return !processesNamed('ostrel').includes(program);
      },
      10000,
      'the program to end',
    );
  }));

// A page whose script never returns cannot answer the window manager's
// close: the window closes after a few seconds, or at once at the next close.
const windowPresent = () => spawnSync(python, [join(import.meta.dirname, 'lib', 'wm_close.py'), WINDOW_TITLE, '--present']).status === 0;
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function untilWindowGone(withinMs) {
  const deadline = Date.now() + withinMs;
  while (windowPresent() && Date.now() < deadline) await sleep(100);
  return !windowPresent();
}

const stuckCloses = [
  ['closes after a few seconds', async () => {
    wmClose();
    await sleep(1000);
    assert.ok(windowPresent(), 'the page has its few seconds first');
    assert.ok(await untilWindowGone(15000), 'the window closed after its deadline');
  }],
  // Well before the deadline could have closed it.
  ['closes at once at the second close', async () => {
    wmClose();
    await sleep(300);
    assert.ok(windowPresent(), 'the first close only asks');
    wmClose();
    assert.ok(await untilWindowGone(1500), 'the second close closed the window');
  }],
];

for (const [what, closeAndSee] of stuckCloses) {
  test(`SQLite: with a pending edit and the page stuck, the window manager's close ${what}`, () =>
    withProgram(records, async (ui) => {
      await openTable(ui, 'p-sqlite', sqliteFile, 'items');
      await typeInCell(ui, await rowCell(ui, '2', 1), 'lost with the stuck page');
      const [program] = processesNamed('ostrel');
      assert.ok(program, 'the program runs');
      // The page's one thread stays busy for a minute; nothing waits for it.
      ui.driver.executeScript('const end = Date.now() + 60000; while (Date.now() < end);').catch(() => undefined);
      await sleep(1000);
      await closeAndSee();
      const deadline = Date.now() + 15000;
      while (processesNamed('ostrel').includes(program) && Date.now() < deadline) await sleep(100);
      assert.ok(!processesNamed('ostrel').includes(program), 'the program ended');
      assert.equal(clients.sqlite('SELECT name FROM items WHERE id = 2'), 'two', 'nothing was written');
    }));
}

test('SQLite, PostgreSQL, MariaDB: an empty table shows its columns, and its first row is typed into the grid', () =>
  withProgram(records, async (ui, { driver }) => {
    for (const kind of EMPTY_TABLES) {
      const row = await driver.wait(until.elementLocated(By.css(`[data-connection-id="${kind.id}"]`)), 20000);
      await row.findElement(By.css('button')).click();
      await (await treeNode(ui, kind.id, 'database', kind.database)).click();
      await (await treeNode(ui, kind.id, 'table', 'fresh')).click();
      await ui.until(
        `return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() === 'fresh'
          && document.querySelector('[data-testid="results-notice"]')`,
        `${kind.driver}: the empty table's tab`,
      );
      await ui.click('button[title="Insert new row (Ctrl+I)"]');
      await ui.waitFor(`${GRID} tr[data-insert-row="0"]`);
      assert.deepEqual(await gridColumns(ui), ['id', 'name', 'qty', 'note'], kind.driver);
      for (const [name, text] of [['name', 'first'], ['qty', '3']]) {
        await (await ui.waitFor(`${GRID} tr[data-insert-row="0"] td[data-insert-col="${name}"]`)).click();
        const input = await ui.waitFor(`${GRID} tr[data-insert-row="0"] textarea`);
        await input.sendKeys(text, Key.ENTER);
      }
      assert.equal(await pendingSummary(ui), '1 insert', kind.driver);
      if (kind.driver === 'sqlite') screenshot('pending-empty-table.png');
      await applyChanges(ui);
      assert.equal(clients[kind.driver](`SELECT id, name, qty, note FROM ${kind.table}`), '1|first|3|none', kind.driver);
      await (await driver.findElement(By.xpath(`//*[@role='tab'][.//span[normalize-space(.)='fresh']]//button`))).click();
    }
  }));

test('SQLite: a duplicated tab starts with nothing pending, and its source keeps its edit', () =>
  withProgram(records, async (ui, { driver }) => {
    await openTable(ui, 'p-sqlite', sqliteFile, 'items');
    await typeInCell(ui, await rowCell(ui, '3', 1), 'from the source');
    assert.equal(await pendingSummary(ui), '1 edit');

    await ui.contextMenu(await driver.findElement(tabNamed('items')));
    await ui.clickText('Duplicate Tab', '*[@role="menuitem"]');
    await ui.until(
      `return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.includes('items (copy)')`,
      'the copy active',
    );
    assert.equal(await pendingSummary(ui), '', 'the copy holds nothing pending');
    assert.equal(await rowCellText(ui, '3', 1), 'three');

    // A newer value written from the copy is not overwritten by the source's
    // edit behind the user's back: the source still holds its own edit.
    await typeInCell(ui, await rowCell(ui, '3', 1), 'from the copy');
    await applyChanges(ui);
    assert.equal(clients.sqlite('SELECT name FROM items WHERE id = 3'), 'from the copy');
    await (await driver.findElement(tabNamed('items'))).click();
    await ui.until(`return document.querySelector('[data-testid="pending-changes"] [data-pending-summary]')?.textContent === '1 edit'`, 'the source keeps its edit');
    await (await driver.findElement(tabNamed('items (copy)'))).click();
    await ui.until(`return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.includes('items (copy)')`, 'the copy active again');
    assert.equal(await pendingSummary(ui), '', 'the copy still holds nothing pending after its Apply');
  }));
