// The query editor in the real window: completion chosen by keyboard, runs of
// the whole text and of a selection, blank text that sends nothing, a long
// PostgreSQL query cancelled with Esc whose late reply is dropped, saved
// queries saved, updated, renamed, deleted and found again after a restart.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { Harness } from './lib/harness.mjs';
import { launch, makeHome, saveConnections, screenshot } from './lib/app.mjs';
import { page } from './lib/page.mjs';
import { dropSeeded, seed } from './lib/seed.mjs';
import { mongoLogin, pgRecord, mariadbRecord, sqliteRecord } from './lib/servers.mjs';

const unique = `editor_${process.pid}`;
const pg = pgRecord();
const mariadb = mariadbRecord({ database: unique });

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-editor-'));
const sqliteFile = join(workDir, 'shop.db');
const sqlite = sqliteRecord(sqliteFile, { database: sqliteFile });
const home = makeHome();
const dataDir = join(home, '.local/share/app.ostrel.desktop');
const savedQueriesFile = join(dataDir, 'saved_queries.json');

const CONNECTIONS = [
  { id: 'c-sqlite', name: 'Local shop', ...sqlite },
  { id: 'c-pg', name: 'Test PG', ...pg },
  { id: 'c-mariadb', name: 'Test MariaDB', ...mariadb },
];

before(async () => {
  await seed([
    [
      sqlite,
      [
        'CREATE TABLE customers (id INTEGER PRIMARY KEY, email TEXT NOT NULL)',
        'CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER, total REAL)',
        "INSERT INTO customers (email) VALUES ('ann@example.com'), ('bob@example.com')",
      ],
    ],
    [pg, [`CREATE SCHEMA ${unique}`, `CREATE TABLE ${unique}.ledger (id integer PRIMARY KEY, note text)`]],
    [
      { ...mariadb, database: undefined },
      [`CREATE DATABASE ${unique}`, `CREATE TABLE ${unique}.invoices (id int PRIMARY KEY, amount int)`, `INSERT INTO ${unique}.invoices VALUES (7, 700)`],
    ],
  ]);
  // Saved connections as an older run left them, credentials still in the
  // file: the program moves them to the keyring itself.
  saveConnections(home, CONNECTIONS);
});

after(async () => {
  await dropSeeded(pg, { ...mariadb, database: undefined }, unique);
  rmSync(workDir, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
});

const savedQueries = () => (existsSync(savedQueriesFile) ? JSON.parse(readFileSync(savedQueriesFile, 'utf8')).saved_queries ?? [] : []);

// The editor draws its lines itself, with no-break spaces.
const editorText = (ui) =>
  ui.driver.executeScript(
    `return [...document.querySelectorAll('[data-testid="query-editor"] .view-line')]
       .sort((a, b) => a.offsetTop - b.offsetTop)
       .map((line) => line.textContent.replace(/\\u00a0/g, ' ')).join('\\n')`,
  );

// A click into the text area; keys then go to the editor's own input.
async function focusEditor(ui) {
  const lines = await ui.waitFor('[data-testid="query-editor"] .view-lines');
  await ui.driver.wait(until.elementIsVisible(lines), 20000);
  await lines.click();
  await ui.until(
    `return document.activeElement?.closest('[data-testid="query-editor"]') !== null`,
    'the editor has the keyboard focus',
  );
  return ui.driver.switchTo().activeElement();
}

// The result area: the grid of a row result, or the notice of a statement.
const RESULT = '[data-testid="results-grid"], [data-testid="results-notice"]';

const resultText = (ui) =>
  ui.driver.executeScript(`return document.querySelector('${RESULT}')?.textContent ?? null`);

async function waitForResult(ui, fragment) {
  return ui.until(
    `return (document.querySelector('${RESULT}')?.textContent ?? '').includes(arguments[0])`,
    `a result holding ${fragment}`,
    fragment,
  );
}

// The labels of the completion list while it is open, in its order.
const suggestions = (ui) =>
  ui.driver.executeScript(
    `const widget = document.querySelector('.suggest-widget.visible');
     if (!widget) return null;
     return [...widget.querySelectorAll('.monaco-list-row')]
       .sort((a, b) => a.offsetTop - b.offsetTop)
       .map((row) => row.querySelector('.label-name')?.textContent ?? '');`,
  );

async function waitForSuggestions(ui, first) {
  return ui.driver.wait(
    async () => {
      const labels = await suggestions(ui);
      return labels && labels[0] === first ? labels : false;
    },
    20000,
    `the completion list led by ${first}`,
  );
}

async function openConnection(ui, name) {
  const row = await ui.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-connection-id][.//span[normalize-space(.)='${name}']]`)),
    20000,
  );
  await row.findElement(By.css('button')).click();
  await ui.waitForText(`Query - ${name}`, '*[@role="tab"]//span');
}

async function expandDatabase(ui, connectionId, database) {
  const node = await ui.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-tree-connection='${connectionId}']//*[@data-node='database'][.//span[normalize-space(.)='${database}']]`)),
    20000,
  );
  await node.click();
  await ui.until(
    `return document.querySelectorAll('[data-tree-connection="${connectionId}"] [data-node="table"]').length > 0`,
    `the tables of ${database}`,
  );
}

async function chooseDatabase(ui, database) {
  const select = await ui.waitFor('select[aria-label="Database"]');
  await select.findElement(By.css(`option[value="${database}"]`)).click();
}

const runButtonLabel = (ui) =>
  ui.driver.executeScript(
    `const button = [...document.querySelectorAll('button')].find((b) => ['Run', 'Cancelar'].includes(b.textContent.trim()));
     return button ? button.textContent.trim() : null;`,
  );

async function newQueryTab(ui) {
  const before = await ui.driver.findElements(By.css('[role="tab"]'));
  await ui.click('button[title="New Query Tab"]');
  await ui.driver.wait(async () => (await ui.driver.findElements(By.css('[role="tab"]'))).length === before.length + 1, 10000);
}

test('the query editor completes, runs, cancels and keeps saved queries across a restart', async (t) => {
  await t.test('SQLite: completion by keyboard, Ctrl+Enter, a selection with F5, blank text', async () => {
    const { driver, stop } = await launch({ home });
    const ui = page(driver);
    try {
      await openConnection(ui, 'Local shop');
      await expandDatabase(ui, 'c-sqlite', sqliteFile);
      await chooseDatabase(ui, sqliteFile);

      const input = await focusEditor(ui);
      await input.sendKeys('SELECT email FROM ');
      // After FROM only the tables are offered.
      assert.deepEqual(await waitForSuggestions(ui, 'customers'), ['customers', 'orders']);
      await input.sendKeys('cu');
      await waitForSuggestions(ui, 'customers');
      await input.sendKeys(Key.ENTER);
      assert.equal(await editorText(ui), 'SELECT email FROM customers');

      await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitForResult(ui, 'bob@example.com');

      // A second line, selected and run alone with F5.
      await input.sendKeys(Key.END, Key.ENTER, "SELECT 'picked' AS word");
      // Escape closes the completion list (the cancel key gives way to it).
      await input.sendKeys(Key.ESCAPE, Key.chord(Key.SHIFT, Key.HOME));
      await input.sendKeys(Key.F5);
      await waitForResult(ui, 'picked');
      assert.ok(!(await resultText(ui)).includes('ann@example.com'), 'only the selection ran');
      screenshot('editor-sqlite.png');

      // Blank text: neither key sends anything, so the collapsed results
      // panel stays collapsed and the Run button stays disabled.
      await newQueryTab(ui);
      const blank = await focusEditor(ui);
      await blank.sendKeys('    ', Key.ESCAPE);
      await ui.click('button[title="Hide results panel"]');
      await blank.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await blank.sendKeys(Key.F5);
      await driver.executeScript('return 0');
      assert.equal((await driver.findElements(By.css('button[title="Show results panel"]'))).length, 1, 'the results stay hidden');
      const run = await driver.findElement(By.xpath(`//button[normalize-space(.)='Run']`));
      assert.equal(await run.isEnabled(), false);
      await ui.click('button[title="Show results panel"]');
      await ui.waitForText('Run a query to see results (Ctrl+Enter)');
    } catch (error) {
      screenshot('failed-editor-sqlite.png');
      throw error;
    } finally {
      await stop();
    }
  });

  await t.test('PostgreSQL: Esc cancels a long run and its late reply is dropped; MariaDB: an alias gives its columns', async () => {
    const { driver, stop } = await launch({ home });
    const ui = page(driver);
    const harness = new Harness();
    try {
      await openConnection(ui, 'Test PG');
      const input = await focusEditor(ui);
      await input.sendKeys('SELECT pg_sleep(5)', Key.ESCAPE);
      await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await ui.waitForText('Cancelar', 'button');
      assert.equal(await (await ui.find('button[title="Cancelar query (Esc)"]')).isDisplayed(), true);
      await ui.waitForText('Esc', 'span');
      await input.sendKeys(Key.ESCAPE);
      await ui.driver.wait(async () => (await runButtonLabel(ui)) === 'Run', 10000, 'the Run button is back');
      // The tab says it stopped waiting, as the statement goes on in the server.
      await ui.waitForText('Stopped waiting for the query. It may still be running in the database.');

      await input.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await input.sendKeys("SELECT 'fresh' AS state", Key.ESCAPE);
      await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitForResult(ui, 'fresh');
      // Once the server has finished the sleep, its reply is on its way; a
      // round trip through the bridge after that comes back behind it.
      const watcher = await harness.call('connect', { config: { id: 'watch-pg', name: 'watch', ...pg } });
      await driver.wait(
        async () => {
          const reply = await harness.call('execute_query', {
            connectionId: watcher,
            query: "SELECT count(*)::int AS n FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(5)' AND state = 'active'",
          });
          return Number(reply.rows[0][0]) === 0;
        },
        20000,
        'the server finishes the cancelled sleep',
      );
      assert.equal((await ui.bridge('ping_connection', { connectionId: 'c-pg' })).ok, true);
      const shown = await resultText(ui);
      assert.ok(shown.includes('fresh') && !shown.includes('pg_sleep'), `the newer result stays: ${shown}`);

      await openConnection(ui, 'Test MariaDB');
      await expandDatabase(ui, 'c-mariadb', unique);
      const maria = await focusEditor(ui);
      await maria.sendKeys('SELECT * FROM invoices i WHERE i.');
      // Primary-key columns first, then the others, nothing else.
      assert.deepEqual(await waitForSuggestions(ui, 'id'), ['id', 'amount']);
      await maria.sendKeys(Key.ARROW_DOWN, Key.TAB, ' > 1', Key.ESCAPE);
      assert.equal(await editorText(ui), 'SELECT * FROM invoices i WHERE i.amount > 1');
      await maria.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await waitForResult(ui, '700');
    } catch (error) {
      screenshot('failed-editor-servers.png');
      throw error;
    } finally {
      await harness.close();
      await stop();
    }
  });

  const savedRow = (ui, name) =>
    ui.driver.wait(until.elementLocated(By.xpath(`//*[@data-saved-query][.//span[normalize-space(.)='${name}']]`)), 20000);
  const savedNames = (ui) => ui.texts('[data-saved-name]');

  async function saveAs(ui, name, { expectProposed } = {}) {
    await ui.click('button[title="Save query"]');
    const field = await ui.waitFor('input[aria-label="Query name"]');
    if (expectProposed !== undefined) assert.equal(await field.getAttribute('value'), expectProposed);
    // A chord's modifier is held through the rest of its call.
    await field.sendKeys(Key.chord(Key.CONTROL, 'a'));
    await field.sendKeys(name, Key.ENTER);
    return field;
  }

  async function fromMenu(ui, name, entry) {
    await ui.contextMenu(await savedRow(ui, name));
    const item = await ui.driver.wait(until.elementLocated(By.xpath(`//*[@role='menuitem'][span[normalize-space(.)='${entry}']]`)), 10000);
    await item.click();
  }

  await t.test('saved queries: save, refuse a blank name, update, rename, delete', async () => {
    const { driver, stop } = await launch({ home });
    const ui = page(driver);
    try {
      await ui.waitForText('No saved queries');
      await openConnection(ui, 'Local shop');
      const input = await focusEditor(ui);
      await input.sendKeys('SELECT id FROM customers', Key.ESCAPE);

      // The tab's title is the proposed name.
      await saveAs(ui, 'Customer ids', { expectProposed: 'Query - Local shop' });
      await ui.waitForText('Saved!');
      await savedRow(ui, 'Customer ids');
      await driver.wait(() => savedQueries().length === 1, 10000, 'saved_queries.json holds the query');
      const [record] = savedQueries();
      assert.deepEqual(
        [record.name, record.query, record.connectionId, record.database, record.driver, record.createdAt === record.updatedAt],
        ['Customer ids', 'SELECT id FROM customers', 'c-sqlite', sqliteFile, 'sqlite', true],
      );

      // A name of blanks saves nothing and leaves the field open.
      const field = await saveAs(ui, '   ');
      assert.equal(await field.isDisplayed(), true);
      await field.sendKeys(Key.ESCAPE);
      await ui.waitFor('button[title="Save query"]');
      assert.equal(savedQueries().length, 1);

      const editor = await focusEditor(ui);
      await editor.sendKeys(Key.chord(Key.CONTROL, Key.END));
      await editor.sendKeys(' WHERE id = 2', Key.ESCAPE);
      await ui.until(
        `return document.querySelector('[data-testid="linked-query-name"]')?.textContent === 'Customer ids*'`,
        'the linked name marked as changed',
      );
      await ui.waitFor('button[title="Save as new query"]');
      await ui.click('button[title=\'Update "Customer ids"\']');
      await ui.waitForText('Updated!');
      await driver.wait(() => savedQueries()[0]?.query === 'SELECT id FROM customers WHERE id = 2', 10000, 'the update reaches the file');
      await ui.until(
        `return document.querySelector('[data-testid="linked-query-name"]')?.textContent === 'Customer ids'`,
        'the linked name without the mark',
      );

      await fromMenu(ui, 'Customer ids', 'Rename');
      const rename = await ui.waitFor('input[aria-label="Rename saved query"]');
      await rename.sendKeys(Key.chord(Key.CONTROL, 'a'));
      await rename.sendKeys('  Second customer ', Key.ENTER);
      await savedRow(ui, 'Second customer');
      await driver.wait(() => savedQueries()[0]?.name === 'Second customer', 10000, 'the rename reaches the file');

      await newQueryTab(ui);
      const scratch = await focusEditor(ui);
      await scratch.sendKeys('SELECT 1 AS scratch', Key.ESCAPE);
      await saveAs(ui, 'Scratch');
      await savedRow(ui, 'Scratch');
      assert.deepEqual(await savedNames(ui), ['Scratch', 'Second customer']);
      await fromMenu(ui, 'Scratch', 'Delete');
      await driver.wait(async () => (await savedNames(ui)).join() === 'Second customer', 10000, 'the deleted query leaves the list');
      await driver.wait(() => savedQueries().map((q) => q.name).join() === 'Second customer', 10000, 'and the file');
      // The tab that was linked to it offers the plain Save again.
      await ui.waitFor('button[title="Save query"]');
      screenshot('editor-saved-queries.png');
    } catch (error) {
      screenshot('failed-editor-saved.png');
      throw error;
    } finally {
      await stop();
    }
  });

  await t.test('after a restart the saved query is listed, connects its connection and runs', async () => {
    const { driver, stop } = await launch({ home });
    const ui = page(driver);
    try {
      await savedRow(ui, 'Second customer');
      assert.deepEqual(
        savedQueries().map((q) => [q.name, q.query]),
        [['Second customer', 'SELECT id FROM customers WHERE id = 2']],
      );
      await ui.waitForText('offline', 'span');
      await (await savedRow(ui, 'Second customer')).click();
      await ui.waitForText('Second customer', '*[@role="tab"]//span');
      // The tab shows before its editor has drawn its lines.
      const saved = 'SELECT id FROM customers WHERE id = 2';
      await ui.driver.wait(async () => (await editorText(ui)) === saved, 20000, 'the saved query in the editor');
      assert.equal(await editorText(ui), saved);
      const input = await focusEditor(ui);
      await input.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
      await ui.until(
        `const rows = [...document.querySelectorAll('[data-testid="results-grid"] tbody tr:not([aria-hidden])')];
         return rows.length === 1 && [...rows[0].querySelectorAll('td')].some((cell) => cell.textContent.trim() === '2')`,
        'the saved query runs',
      );
      // Opening it again only shows the tab it is in.
      await (await savedRow(ui, 'Second customer')).click();
      assert.equal((await driver.findElements(By.css('[role="tab"]'))).length, 1);
    } catch (error) {
      screenshot('failed-editor-restart.png');
      throw error;
    } finally {
      await stop();
    }
  });
});

// MongoDB tabs edit JSON, checked by the JSON worker; a worker that failed
// to start would leave invalid text without a mark and say nothing.
test('a MongoDB tab marks invalid JSON', async () => {
  const mongo = { id: 'c-mongo', name: 'Test Mongo', driver: 'mongodb', ...mongoLogin() };
  const mongoHome = makeHome();
  saveConnections(mongoHome, [mongo]);
  const { driver, stop } = await launch({ home: mongoHome });
  const ui = page(driver);
  try {
    await openConnection(ui, 'Test Mongo');
    await ui.until(
      `return document.querySelector('[data-testid="query-editor"] .monaco-editor')?.textContent.includes('{"find": "collection"')`,
      'the JSON placeholder',
    );
    const input = await focusEditor(ui);
    await input.sendKeys('{"find": ', Key.ESCAPE);
    await input.sendKeys('oops}', Key.ESCAPE);
    await ui.until(
      `return document.querySelectorAll('[data-testid="query-editor"] .squiggly-error').length > 0`,
      'an error mark under the invalid JSON',
    );
  } catch (error) {
    screenshot('failed-editor-mongo.png');
    throw error;
  } finally {
    await stop();
    rmSync(mongoHome, { recursive: true, force: true });
  }
});

// The saved database of a PostgreSQL connection is the one it opens, not a
// schema: its query tabs start in "public" and find the user's tables there.
test('PostgreSQL query tabs start in the public schema', async () => {
  const table = `pubtab_${process.pid}`;
  await seed([[pg, [`CREATE TABLE public.${table} (id integer)`, `INSERT INTO public.${table} VALUES (42)`]]]);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  const chosen = () => ui.driver.executeScript('return document.querySelector(\'select[aria-label="Database"]\')?.value ?? null');
  try {
    await openConnection(ui, 'Test PG');
    await ui.driver.wait(async () => (await chosen()) === 'public', 20000, 'the toolbar shows public');
    const editor = await focusEditor(ui);
    await editor.sendKeys(`SELECT id * 10 AS tenfold FROM ${table}`, Key.ESCAPE);
    await editor.sendKeys(Key.chord(Key.CONTROL, Key.ENTER));
    await waitForResult(ui, '420');
    screenshot('editor-public-schema.png');
    await newQueryTab(ui);
    await ui.driver.wait(async () => (await chosen()) === 'public', 20000, 'a new tab starts in public too');
  } catch (error) {
    screenshot('editor-public-schema-failed.png');
    throw error;
  } finally {
    await stop();
    await seed([[pg, [`DROP TABLE IF EXISTS public.${table}`]]]).catch((error) => console.error('cleanup:', error));
  }
});
