// "Modify type" in the Edit Columns dialog on the real program: the panel
// opens on each column's type as the server states it (length, precision and
// scale, fractional seconds, sign, collation), so Apply Change with nothing
// touched queues nothing and the table stays as it was, per the server's own
// client; a change that narrows a column shows its statement before it runs,
// and runs only on the user's word.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { startProgram } from './lib/app.mjs';
import { openTable } from './lib/page.mjs';
import { mariadbRecord, pgRecord } from './lib/servers.mjs';

const unique = `retype_${process.pid}`;
const clients = serverClients();
const dialog = '[role="dialog"][aria-label="Edit Columns"]';
const question = '[role="dialog"][aria-label="Narrow column type"]';

const MARIADB_TABLE = [
  `CREATE DATABASE ${unique}`,
  `CREATE TABLE ${unique}.prices (id int PRIMARY KEY, amount decimal(12,4) NOT NULL, at datetime(3), code varchar(40) COLLATE utf8mb4_bin, n int unsigned)`,
  `INSERT INTO ${unique}.prices VALUES (1, 12.3456, '2026-01-02 03:04:05.678', 'Ab', 4000000000), (2, 0.0001, NULL, 'x', 0), (3, 1.50, '2026-01-02 03:04:05.001', NULL, NULL)`,
].join('; ');
const PG_TABLE = [
  `CREATE SCHEMA ${unique}`,
  `CREATE TABLE ${unique}.prices (id int PRIMARY KEY, amount numeric(10,2), at timestamp(3))`,
  `INSERT INTO ${unique}.prices VALUES (1, 12.34, '2026-01-02 03:04:05.678'), (2, 0.01, NULL)`,
].join('; ');

const mariadbTable = () => clients.mariadb(`SHOW CREATE TABLE ${unique}.prices`);
const mariadbValues = () => clients.mariadb(`SELECT * FROM ${unique}.prices ORDER BY id`);
const pgColumns = () =>
  clients.postgres(
    `SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull FROM pg_attribute a WHERE a.attrelid = '${unique}.prices'::regclass AND a.attnum > 0 ORDER BY a.attnum`,
  );
const pgValues = () => clients.postgres(`SELECT * FROM ${unique}.prices ORDER BY id`);

before(() => {
  clients.mariadb(MARIADB_TABLE);
  clients.postgres(PG_TABLE);
});

after(() => {
  try {
    clients.mariadb(`DROP DATABASE IF EXISTS ${unique}`);
    clients.postgres(`DROP SCHEMA IF EXISTS ${unique} CASCADE`);
  } catch (error) {
    console.error('cleanup:', error);
  }
});

let ui;
let end;

before(async () => {
  ({ ui, end } = await startProgram([
    { id: 'retype-mariadb', name: 'Retype MariaDB', ...mariadbRecord() },
    { id: 'retype-pg', name: 'Retype PG', ...pgRecord() },
  ]));
});

after(async () => {
  await end?.();
});

// Clicks land where a panel is drawn, and its text reads, only once its
// opening animation is over.
async function settled(css) {
  const panel = await ui.waitFor(css);
  await ui.until(
    `return document.querySelector('${css}')?.parentElement.getAnimations({ subtree: true }).every((run) => run.playState === 'finished')`,
    `${css} settles`,
  );
  return panel;
}

async function openEditColumns() {
  await ui.click('button[title="Edit columns"]');
  return settled(dialog);
}

const footer = async (panel) => (await panel.findElement(By.css('[data-pending-count]'))).getAttribute('textContent');
const retypeButton = async (panel, column) => {
  const button = await panel.findElement(By.css(`[data-column-line="${column}"] button[title="Modify type"]`));
  // Enabled once the columns' full types are read.
  await ui.driver.wait(until.elementIsEnabled(button), 20000, `Modify type on ${column}`);
  return button;
};

// Modify type on each column, then Apply Change untouched: the panel shows
// the stated type and nothing is queued.
async function applyEachUntouched(panel, expected) {
  for (const [column, type] of expected) {
    await (await retypeButton(panel, column)).click();
    const box = await panel.findElement(By.css('[name="retype-custom"]'));
    assert.equal(await box.getAttribute('value'), type, `the panel of ${column} opens on its full type`);
    await ui.clickText('Apply Change', 'button');
    await ui.driver.wait(async () => (await panel.findElements(By.css('[data-retype-panel]'))).length === 0, 5000, 'the panel closes');
    assert.equal(await footer(panel), 'No changes', `nothing queued for ${column}`);
  }
  const apply = await ui.waitForText('Apply Changes', 'button');
  assert.equal(await apply.isEnabled(), false, 'Apply Changes has nothing to send');
}

test('MariaDB: Modify type then Apply with nothing changed leaves every column and value as it was', async () => {
  const table = mariadbTable();
  const values = mariadbValues();
  assert.match(table, /`amount` decimal\(12,4\) NOT NULL/);
  // With the character set too when the table's own is another.
  const code = table.match(/`code` (varchar\(40\)(?: CHARACTER SET \w+)? COLLATE utf8mb4_bin)/)?.[1];
  assert.ok(code, table);
  await openTable(ui, 'retype-mariadb', unique, 'prices');
  const panel = await openEditColumns();
  await applyEachUntouched(panel, [
    ['amount', 'decimal(12,4)'],
    ['at', 'datetime(3)'],
    ['code', code],
    ['n', 'int(10) unsigned'],
  ]);
  await ui.clickText('Cancel', 'button');
  assert.equal(mariadbTable(), table, 'SHOW CREATE TABLE unchanged');
  assert.equal(mariadbValues(), values, 'the values unchanged');
  assert.match(values, /^1\|12\.3456\|2026-01-02 03:04:05\.678\|Ab\|4000000000$/m);
});

test('MariaDB: a narrowing change shows its statement first; Cancel runs nothing, the answer runs it', async () => {
  const table = mariadbTable();
  const panel = await openEditColumns();
  await (await retypeButton(panel, 'amount')).click();
  await ui.choose(await panel.findElement(By.css('[name="retype-type"]')), 'DECIMAL(10,2)');
  await ui.clickText('Apply Change', 'button');
  assert.equal(await footer(panel), '1 pending change');
  await ui.clickText('Apply Changes', `*[@aria-label='Edit Columns']//button`);
  const shown = await (await settled(question)).findElement(By.css('[data-testid="statement"]'));
  assert.equal(await shown.getAttribute('textContent'), `ALTER TABLE \`${unique}\`.\`prices\` MODIFY COLUMN \`amount\` DECIMAL(10,2) NOT NULL`);
  await ui.clickText('Cancel', `*[@aria-label='Narrow column type']//button`);
  await ui.driver.wait(async () => (await ui.driver.findElements(By.css(question))).length === 0, 5000, 'the question closes');
  assert.equal(mariadbTable(), table, 'nothing ran on Cancel');

  await ui.clickText('Apply Changes', `*[@aria-label='Edit Columns']//button`);
  await settled(question);
  await ui.clickText('Apply Changes', `*[@aria-label='Narrow column type']//button`);
  await ui.driver.wait(async () => (await ui.driver.findElements(By.css(dialog))).length === 0, 20000, 'the dialog closes after the run');
  assert.match(mariadbTable(), /`amount` decimal\(10,2\) NOT NULL/, 'the column narrowed as shown');
});

test('PostgreSQL: Modify type then Apply with nothing changed leaves numeric(10,2) and timestamp(3) as they were', async () => {
  const columns = pgColumns();
  const values = pgValues();
  assert.match(columns, /^amount\|numeric\(10,2\)\|f$/m);
  await openTable(ui, 'retype-pg', unique, 'prices');
  const panel = await openEditColumns();
  await applyEachUntouched(panel, [
    ['amount', 'numeric(10,2)'],
    ['at', 'timestamp(3) without time zone'],
  ]);
  await ui.clickText('Cancel', 'button');
  assert.equal(pgColumns(), columns, 'the column types unchanged');
  assert.equal(pgValues(), values, 'the values unchanged');
  assert.match(values, /^1\|12\.34\|2026-01-02 03:04:05\.678$/m);
});
