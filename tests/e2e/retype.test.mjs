// "Modify type" in the Edit Columns dialog on the real program: the panel
// opens on each column's type as the server states it (length, precision and
// scale, fractional seconds, sign, collation), so Apply Change with nothing
// touched queues nothing and the table stays as it was, per the server's own
// client; a change that may change stored values (a narrowing, a type of
// another family) shows its statement before it runs, and runs only on the
// user's word, while a widening runs at once.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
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
  `CREATE TABLE ${unique}.amounts (id int PRIMARY KEY, amount decimal(12,4) DEFAULT 1.2345, n int)`,
  `INSERT INTO ${unique}.amounts VALUES (1, 12.3456, 7), (2, 0.0001, -2147483648), (3, 99999999.9999, 2147483647)`,
].join('; ');
const PG_TABLE = [
  `CREATE SCHEMA ${unique}`,
  `CREATE TABLE ${unique}.prices (id int PRIMARY KEY, amount numeric(10,2), at timestamp(3))`,
  `INSERT INTO ${unique}.prices VALUES (1, 12.34, '2026-01-02 03:04:05.678'), (2, 0.01, NULL)`,
  `CREATE TABLE ${unique}.amounts (id int PRIMARY KEY, amount numeric(4,1))`,
  `INSERT INTO ${unique}.amounts VALUES (1, 12.3), (2, -0.5)`,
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

// Modify type on a column, the type typed in the custom box, then Apply
// Change and Apply Changes.
async function queueAndApply(panel, column, type) {
  await (await retypeButton(panel, column)).click();
  const box = await panel.findElement(By.css('[name="retype-custom"]'));
  await box.clear();
  await box.sendKeys(type);
  await ui.clickText('Apply Change', 'button');
  assert.equal(await footer(panel), '1 pending change');
  await ui.clickText('Apply Changes', `*[@aria-label='Edit Columns']//button`);
}

// The question's statement with the focus on Cancel; Cancel closes it.
async function shownThenCancelled() {
  const asked = await settled(question);
  const statement = await (await asked.findElement(By.css('[data-testid="statement"]'))).getAttribute('textContent');
  const effect = await (await asked.findElement(By.css('[data-retype-effect]'))).getAttribute('textContent');
  assert.equal(await ui.driver.executeScript('return document.activeElement?.textContent'), 'Cancel', 'the focus starts on Cancel');
  await ui.driver.switchTo().activeElement().sendKeys(Key.ENTER);
  await ui.driver.wait(async () => (await ui.driver.findElements(By.css(question))).length === 0, 5000, 'the question closes');
  return { statement, effect };
}

const closed = (css) => ui.driver.wait(async () => (await ui.driver.findElements(By.css(css))).length === 0, 20000, `${css} closes`);

test('MariaDB: decimal(12,4) to INT asks first with its statement and Cancel keeps type and values; int to bigint runs at once', async () => {
  const table = () => clients.mariadb(`SHOW CREATE TABLE ${unique}.amounts`);
  const values = () => clients.mariadb(`SELECT * FROM ${unique}.amounts ORDER BY id`);
  const before = { table: table(), values: values() };
  assert.match(before.values, /^3\|99999999\.9999\|2147483647$/m);
  await openTable(ui, 'retype-mariadb', unique, 'amounts', { browsed: true });
  let panel = await openEditColumns();
  await queueAndApply(panel, 'amount', 'INT');
  const { statement, effect } = await shownThenCancelled();
  assert.equal(statement, `ALTER TABLE \`${unique}\`.\`amounts\` MODIFY COLUMN \`amount\` INT NULL DEFAULT 1.2345`);
  assert.match(effect, /strict/);
  assert.equal(table(), before.table, 'the type as it was');
  assert.equal(values(), before.values, 'the values as they were');
  await ui.clickText('Cancel', `*[@aria-label='Edit Columns']//button`);
  await closed(dialog);

  panel = await openEditColumns();
  await queueAndApply(panel, 'n', 'BIGINT');
  await closed(dialog);
  assert.match(table(), /`n` bigint\(20\) DEFAULT NULL/, 'widened without a question');
  assert.equal(values(), before.values);
});

test('PostgreSQL: numeric(4,1) to integer asks first, and Cancel keeps type and values', async () => {
  const columns = () => clients.postgres(`SELECT format_type(atttypid, atttypmod) FROM pg_attribute WHERE attrelid = '${unique}.amounts'::regclass AND attname = 'amount'`);
  const values = () => clients.postgres(`SELECT * FROM ${unique}.amounts ORDER BY id`);
  const before = { columns: columns(), values: values() };
  assert.equal(before.columns.trim(), 'numeric(4,1)');
  await openTable(ui, 'retype-pg', unique, 'amounts', { browsed: true });
  const panel = await openEditColumns();
  await queueAndApply(panel, 'amount', 'integer');
  const { statement, effect } = await shownThenCancelled();
  assert.equal(statement, [`ALTER TABLE "${unique}"."amounts" ALTER COLUMN "amount" TYPE integer`, `ALTER TABLE "${unique}"."amounts" ALTER COLUMN "amount" DROP NOT NULL`].join(';\n'));
  assert.match(effect, /refused rather than cut/);
  assert.equal(columns(), before.columns);
  assert.equal(values(), before.values);
  assert.match(values(), /^1\|12\.3$/m);
  await ui.clickText('Cancel', `*[@aria-label='Edit Columns']//button`);
  await closed(dialog);
});
