// The Edit Columns dialog on the real program, against SQLite, PostgreSQL and
// MariaDB: a column added, one renamed and one dropped in one run, then the
// grid, the object tree and each server's own client agree on the table.
// PostgreSQL refuses a DATETIME column with its type check; SQLite refuses a
// type change after the add before it went through, and a second Apply sends
// only the type change.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { screenshot, startProgram } from './lib/app.mjs';
import { mariadbLogin, pgLogin } from './lib/servers.mjs';

const unique = `cols_${process.pid}`;
const pg = pgLogin();
const mariadb = mariadbLogin();
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-columns-'));
const sqliteFile = join(workDir, 'people.db');

const clients = serverClients(sqliteFile);

// Name and type of each column, in the table's order, as the server keeps them.
const serverColumns = {
  sqlite: () => clients.sqlite(`SELECT name, lower(type) FROM pragma_table_info('people') ORDER BY cid`),
  postgres: () =>
    clients.postgres(
      `SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = '${unique}' AND table_name = 'people' ORDER BY ordinal_position`,
    ),
  mariadb: () =>
    clients.mariadb(
      `SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = '${unique}' AND table_name = 'people' ORDER BY ordinal_position`,
    ),
};
const lines = (text) => text.split('\n').map((line) => line.split('|'));

const KINDS = {
  sqlite: { driver: 'sqlite', name: 'Columns SQLite', schema: sqliteFile, record: { host: '', port: 0, username: '', password: '', filePath: sqliteFile } },
  postgres: { driver: 'postgres', name: 'Columns PG', schema: unique, record: { ...pg, database: 'postgres', sslMode: 'require' } },
  mariadb: { driver: 'mariadb', name: 'Columns MariaDB', schema: unique, record: { ...mariadb, sslMode: 'required' } },
};

const PEOPLE = (prefix) => [
  `CREATE TABLE ${prefix}people (id integer PRIMARY KEY, email varchar(50), age integer)`,
  `INSERT INTO ${prefix}people VALUES (1, 'ann@example.org', 31), (2, 'bob@example.org', 42)`,
];

before(() => {
  clients.sqlite(PEOPLE('').join(';\n') + ';');
  clients.sqlite(`CREATE TABLE swap (id integer PRIMARY KEY, email text, name text); INSERT INTO swap VALUES (1, 'ann@example.org', 'Ann');`);
  clients.postgres(`CREATE SCHEMA ${unique}; ${PEOPLE(`${unique}.`).join('; ')};`);
  clients.mariadb(`CREATE DATABASE ${unique}; USE ${unique}; ${PEOPLE('').join('; ')};`);
});

after(() => {
  try {
    clients.postgres(`DROP SCHEMA IF EXISTS ${unique} CASCADE`);
    clients.mariadb(`DROP DATABASE IF EXISTS ${unique}`);
  } catch (error) {
    console.error('cleanup:', error);
  }
  rmSync(workDir, { recursive: true, force: true });
});

const records = Object.values(KINDS).map((kind) => ({ id: `cols-${kind.driver}`, name: kind.name, driver: kind.driver, ...kind.record }));

const dialog = '[role="dialog"][aria-label="Edit Columns"]';
const grid = '[data-testid="results-grid"]';
const countOf = (ui, css) => ui.driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);

async function treeNode(ui, id, kind, name) {
  return ui.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-tree-connection='${id}']//*[@data-node='${kind}'][.//span[normalize-space(.)='${name}']]`)),
    20000,
    `${kind} ${name} in the tree`,
  );
}

// The column nodes listed under the table in the tree (a flat list: they
// follow their table's node).
const treeColumns = (ui, id, table) =>
  ui.driver.executeScript(
    `const items = [...document.querySelectorAll('[data-tree-connection="' + arguments[0] + '"] [data-node]')];
     const start = items.findIndex((item) => item.dataset.node === 'table' && item.querySelector('span')?.textContent === arguments[1]);
     if (start < 0) return null;
     const names = [];
     for (const item of items.slice(start + 1)) {
       if (item.dataset.node !== 'column') break;
       names.push(item.querySelector('span').textContent);
     }
     return names;`,
    id,
    table,
  );
const headerNames = (ui) => ui.texts(`${grid} th [data-column-name]`);

async function waitForList(ui, read, expected, what) {
  let last;
  await ui.driver
    .wait(async () => JSON.stringify((last = await read())) === JSON.stringify(expected), 20000, what)
    .catch((error) => {
      throw new Error(`${what}: ${JSON.stringify(last)} instead of ${JSON.stringify(expected)} (${error.message})`);
    });
}

// Opens the connection and the table, with the table's columns shown in the tree.
async function openPeople(ui, kind) {
  const id = `cols-${kind.driver}`;
  const row = await ui.driver.wait(until.elementLocated(By.css(`[data-connection-id="${id}"]`)), 20000);
  await row.findElement(By.css('button')).click();
  await (await treeNode(ui, id, 'database', kind.schema)).click();
  const table = await treeNode(ui, id, 'table', 'people');
  await table.click();
  await ui.until(`return document.querySelector('${grid} tbody tr[data-index]')`, 'the grid of people');
  await (await table.findElement(By.css('button[aria-label="Expand"]'))).click();
  await waitForList(ui, () => treeColumns(ui, id, 'people'), ['id', 'email', 'age'], 'the tree lists the columns');
  return id;
}

// Clicks land where the panel is drawn only once its opening animation is over.
async function openEditColumns(ui) {
  await ui.click('button[title="Edit columns"]');
  const panel = await ui.waitFor(dialog);
  await ui.until(
    `return document.querySelector('${dialog}')?.parentElement.getAnimations({ subtree: true }).every((run) => run.playState === 'finished')`,
    'the dialog settles',
  );
  return panel;
}

const lineOf = (panel, name) => panel.findElement(By.css(`[data-column-line="${name}"]`));
const footer = async (panel) => (await panel.findElement(By.css('[data-pending-count]'))).getAttribute('textContent');

const choose = (ui, select, value) => ui.choose(select, value);

async function queueAdd(ui, panel, name, type) {
  await ui.clickText('Add Column', 'button');
  const box = await panel.findElement(By.css('[name="new-column-name"]'));
  await box.sendKeys(name);
  await choose(ui, await panel.findElement(By.css('[name="new-column-type"]')), type);
  await ui.clickText('Add Column', 'button');
  await panel.findElement(By.css(`[data-queued-add="${name}"]`));
}

const bannerElement = (ui) => ui.driver.wait(until.elementLocated(By.css(`${dialog} [role="alert"]`)), 20000, 'the error banner');

async function banner(ui) {
  const alert = await ui.driver.wait(until.elementLocated(By.css(`${dialog} [role="alert"]`)), 20000, 'the error banner');
  return alert.getText();
}

const clickApply = (ui) => ui.clickText('Apply Changes', 'button');
const dialogGone = (ui) => ui.driver.wait(async () => (await countOf(ui, dialog)) === 0, 20000, 'the dialog closes');

async function addRenameDrop(ui, id, kind) {
  const panel = await openEditColumns(ui);
  assert.match(await (await lineOf(panel, 'id')).getAttribute('textContent'), /^id.*PK$/);
  await queueAdd(ui, panel, 'note', 'TEXT');
  await (await (await lineOf(panel, 'email')).findElement(By.css('button[title="Rename"]'))).click();
  const box = await panel.findElement(By.css('[name="rename-column"]'));
  await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await box.sendKeys('mail');
  await box.sendKeys(Key.ENTER);
  await (await (await lineOf(panel, 'age')).findElement(By.css('button[title="Drop column"]'))).click();
  assert.equal(await footer(panel), '3 pending changes', await panel.getAttribute('textContent'));
  screenshot(`edit-columns-${kind.driver}.png`);
  await clickApply(ui);
  await dialogGone(ui);

  await waitForList(ui, () => headerNames(ui), ['id', 'mail', 'note'], 'the grid shows the new columns');
  await waitForList(ui, () => treeColumns(ui, id, 'people'), ['id', 'mail', 'note'], 'the tree shows the new columns');
  const names = lines(serverColumns[kind.driver]()).map(([name]) => name);
  assert.deepEqual(names, ['id', 'mail', 'note'], `${kind.driver} holds the changed table`);
  assert.equal(lines(serverColumns[kind.driver]())[2][1], 'text');
}

let ui;
let end;

before(async () => {
  ({ ui, end } = await startProgram(records));
});

after(async () => {
  await end?.();
});

test('SQLite: add, rename and drop; a refused type change keeps the add done, and a retry sends only it', async () => {
  const kind = KINDS.sqlite;
  const id = await openPeople(ui, kind);
  await addRenameDrop(ui, id, kind);

  const panel = await openEditColumns(ui);
  await queueAdd(ui, panel, 'extra', 'INT');
  await (await (await lineOf(panel, 'mail')).findElement(By.css('button[title="Modify type"]'))).click();
  await ui.fill('retype-custom', 'VARCHAR(80)', dialog);
  await ui.clickText('Apply Change', 'button');
  assert.equal(await footer(panel), '2 pending changes');
  await clickApply(ui);
  const refusal = 'Invalid input: SQLite does not support modifying existing column types. Recreate the table to change a column definition.';
  assert.equal(await banner(ui), refusal);
  assert.equal(await footer(panel), '1 pending change');
  assert.deepEqual(lines(serverColumns.sqlite()).map(([name]) => name), ['id', 'mail', 'note', 'extra'], 'the add went through');
  screenshot('edit-columns-sqlite-refused.png');

  // A second add of extra would fail with a duplicate column: only the type change goes.
  const shown = await bannerElement(ui);
  await clickApply(ui);
  await ui.driver.wait(until.stalenessOf(shown), 20000, 'Apply clears the banner');
  assert.equal(await banner(ui), refusal);
  assert.equal(await footer(panel), '1 pending change');
  assert.deepEqual(lines(serverColumns.sqlite()).map(([name]) => name), ['id', 'mail', 'note', 'extra']);

  await ui.clickText('Cancel', 'button');
  await dialogGone(ui);
  await waitForList(ui, () => headerNames(ui), ['id', 'mail', 'note', 'extra'], 'closing reloads the grid after the add');
  await waitForList(ui, () => treeColumns(ui, id, 'people'), ['id', 'mail', 'note', 'extra'], 'and the tree');
});

test('PostgreSQL: add, rename and drop; a DATETIME column is refused by the type check', async () => {
  const kind = KINDS.postgres;
  const id = await openPeople(ui, kind);
  await addRenameDrop(ui, id, kind);

  const panel = await openEditColumns(ui);
  await queueAdd(ui, panel, 'stamp', 'DATETIME');
  await clickApply(ui);
  assert.equal(await banner(ui), 'Invalid input: data_type "DATETIME" is not in the allowlist for this driver');
  assert.equal(await footer(panel), '1 pending change');
  assert.equal(await countOf(ui, dialog), 1, 'the dialog stays open');
  await ui.clickText('Cancel', 'button');
  await dialogGone(ui);
  assert.deepEqual(lines(serverColumns.postgres()).map(([name]) => name), ['id', 'mail', 'note']);
});

test('MariaDB: add, rename and drop', async () => {
  const kind = KINDS.mariadb;
  const id = await openPeople(ui, kind);
  await addRenameDrop(ui, id, kind);
});

// The pending edit was typed on the email column; after email is renamed and
// another column takes the name email, the Apply writes it under its new name.
test('SQLite: a pending edit follows its column through a swap of names in Edit Columns', async () => {
  const id = 'cols-sqlite';
  if ((await countOf(ui, `[data-tree-connection="${id}"] [data-node="table"]`)) === 0) {
    const row = await ui.driver.wait(until.elementLocated(By.css(`[data-connection-id="${id}"]`)), 20000);
    await row.findElement(By.css('button')).click();
    await (await treeNode(ui, id, 'database', KINDS.sqlite.schema)).click();
  }
  await (await treeNode(ui, id, 'table', 'swap')).click();
  await ui.until(`return document.querySelector('${grid} tbody tr[data-index] td[data-col="1"]')?.textContent === 'ann@example.org'`, 'the grid of swap');
  const emailCell = await ui.waitFor(`${grid} tbody tr[data-index] td[data-col="1"]`);
  await ui.driver.actions().doubleClick(emailCell).perform();
  const input = await ui.waitFor(`${grid} td[data-col] textarea`);
  await input.sendKeys('new@example.org', Key.ENTER);
  const summary = () => ui.driver.executeScript(`return document.querySelector('[data-pending-summary]')?.textContent ?? ''`);
  await ui.driver.wait(async () => (await summary()) === '1 edit', 10000, 'the edit is pending');

  const panel = await openEditColumns(ui);
  for (const [from, to] of [['email', 'tmp'], ['name', 'email']]) {
    await (await (await lineOf(panel, from)).findElement(By.css('button[title="Rename"]'))).click();
    const box = await panel.findElement(By.css('[name="rename-column"]'));
    await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await box.sendKeys(to);
    await box.sendKeys(Key.ENTER);
  }
  assert.equal(await footer(panel), '2 pending changes', await panel.getAttribute('textContent'));
  await clickApply(ui);
  await dialogGone(ui).catch(async (error) => {
    throw new Error(`${error.message}: ${await panel.getAttribute('textContent')}`);
  });
  await waitForList(ui, () => headerNames(ui), ['id', 'tmp', 'email'], 'the grid shows the swapped names');
  assert.equal(await summary(), '1 edit');
  await ui
    .until(`return document.querySelector('${grid} tbody tr[data-index] td[data-col="1"] [data-edited]')?.textContent === 'new@example.org'`, 'the edit shows on tmp')
    .catch(async (error) => {
      throw new Error(`${error.message}: ${await ui.driver.executeScript(`return document.querySelector('${grid} tbody tr[data-index]').outerHTML`)}`);
    });

  await ui.clickText('Apply', 'button');
  await ui.driver.wait(async () => (await summary()) === '', 20000, 'nothing pending after the Apply');
  assert.equal(clients.sqlite('SELECT tmp, email FROM swap WHERE id = 1').trim(), 'new@example.org|Ann');
});
