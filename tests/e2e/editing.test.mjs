// Grid editing in the real window on SQLite, PostgreSQL and MariaDB: two cell
// edits and an insert row are applied and read back with each server's own
// client (integers and booleans stored as such); a NOT NULL violation fails
// the Apply and keeps the edit; an edit stays on its record across a page
// change; three cells get one value through "Set value (3)"; the pending
// changes are copied as SQL and read from the X clipboard. PostgreSQL json
// and jsonb cells are shown as the server wrote them and edited as JSON
// values, a text that is not JSON refused before anything is sent.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { readClipboard, redisCli, serverClients } from './lib/clients.mjs';
import { launch, makeHome, saveConnections, screenshot } from './lib/app.mjs';
import { applyChanges, GRID, openTable, page, pendingSummary, rowCell, rowCellText, typeInCell } from './lib/page.mjs';
import { mariadbRecord, pgRecord, redisLogin, sqliteRecord } from './lib/servers.mjs';

const unique = `edit_${process.pid}`;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-editing-'));
const sqliteFile = join(workDir, 'people.db');
const SQLITE_ROWS = 120;

const clients = serverClients(sqliteFile);

// `table` is the table as each client names it; `schema` the tree's database node.
const KINDS = [
  {
    driver: 'sqlite',
    id: 'e-sqlite',
    schema: sqliteFile,
    table: 'people',
    record: sqliteRecord(sqliteFile),
    seed: [
      'CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT NULL, qty INTEGER, note TEXT)',
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${SQLITE_ROWS}) INSERT INTO people SELECT i, 'p' || i, i, NULL FROM n`,
    ],
  },
  {
    driver: 'postgres',
    id: 'e-pg',
    schema: unique,
    table: `${unique}.people`,
    record: pgRecord(),
    seed: [
      `CREATE SCHEMA ${unique}`,
      `CREATE TABLE ${unique}.people (id serial PRIMARY KEY, name text NOT NULL, qty integer, active boolean, note text)`,
      `INSERT INTO ${unique}.people (name, qty, active) SELECT 'p' || i, i, false FROM generate_series(1, 5) AS i`,
    ],
  },
  {
    driver: 'mariadb',
    id: 'e-mariadb',
    schema: unique,
    table: `${unique}.people`,
    record: mariadbRecord(),
    seed: [
      `CREATE DATABASE ${unique}`,
      `CREATE TABLE ${unique}.people (id int AUTO_INCREMENT PRIMARY KEY, name varchar(40) NOT NULL, qty int, note varchar(80))`,
      `INSERT INTO ${unique}.people (name, qty) VALUES ('p1', 1), ('p2', 2), ('p3', 3), ('p4', 4), ('p5', 5)`,
    ],
  },
];

before(() => {
  for (const kind of KINDS) for (const sql of kind.seed) clients[kind.driver](sql);
});

after(() => {
  try {
    clients.postgres(`DROP SCHEMA IF EXISTS ${unique} CASCADE`);
    clients.mariadb(`DROP DATABASE IF EXISTS ${unique}`);
  } catch (error) {
    console.error('cleanup:', error.message);
  }
  rmSync(workDir, { recursive: true, force: true });
});

const records = KINDS.map((kind) => ({ id: kind.id, name: `Editing ${kind.driver}`, ...kind.record }));

const COLUMN = { id: 0, name: 1, qty: 2 };
const column = (kind, name) => (name === 'note' ? (kind.driver === 'postgres' ? 4 : 3) : name === 'active' ? 3 : COLUMN[name]);

const openKind = (ui, kind) => openTable(ui, kind.id, kind.schema, 'people');

// The cell of the record with this id, wherever the page put it.
const cellOf = (ui, id, position) => rowCell(ui, String(id), position);

const typeInRecord = async (ui, id, position, text) => typeInCell(ui, await cellOf(ui, id, position), text);

async function typeInInsertRow(ui, name, text) {
  await (await ui.waitFor(`${GRID} tr[data-insert-row="0"] td[data-insert-col="${name}"]`)).click();
  const input = await ui.waitFor(`${GRID} tr[data-insert-row="0"] textarea`);
  await input.sendKeys(text, Key.ENTER);
}

async function summaryBecomes(ui, expected) {
  await ui.driver.wait(async () => (await pendingSummary(ui)) === expected, 10000, `"${expected}" in the pending-changes bar`).catch(async (error) => {
    console.error('summary:', await pendingSummary(ui));
    throw error;
  });
}

async function cellMenu(ui, element, entry) {
  await ui.contextMenu(element);
  await ui.clickText(entry, '*[@role="menuitem"]');
}

const editedText = (ui, id, position) =>
  cellOf(ui, id, position).then((element) => ui.driver.executeScript('return arguments[0].querySelector("[data-edited]")?.textContent ?? null', element));

test('edits and an insert row are applied, typed, and a failing Apply keeps its edit', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    for (const kind of KINDS) {
      const sql = clients[kind.driver];
      await openKind(ui, kind);
      await typeInRecord(ui, 1, COLUMN.name, 'Ann Edited');
      // PostgreSQL takes a boolean here; the others an integer.
      if (kind.driver === 'postgres') await typeInRecord(ui, 2, column(kind, 'active'), 'true');
      else await typeInRecord(ui, 2, COLUMN.qty, '42');
      assert.equal(await editedText(ui, 1, COLUMN.name), 'Ann Edited');
      await ui.clickText('Add row', 'button');
      await typeInInsertRow(ui, 'name', 'New person');
      await typeInInsertRow(ui, 'qty', '7');
      await summaryBecomes(ui, '2 edits · 1 insert');
      assert.equal(await driver.executeScript(`return document.querySelector('${GRID} tr[data-insert-row="0"] td[title="Auto-generated"]')?.textContent`), 'auto');
      if (kind.driver === 'sqlite') screenshot('editing-pending.png');
      await applyChanges(ui);
      assert.equal(await pendingSummary(ui), '', `${kind.driver}: nothing pending after the Apply`);

      assert.equal(sql(`SELECT name FROM ${kind.table} WHERE id = 1`), 'Ann Edited', kind.driver);
      if (kind.driver === 'postgres') {
        assert.equal(sql(`SELECT active, pg_typeof(active) FROM ${kind.table} WHERE id = 2`), 't|boolean');
        assert.equal(sql(`SELECT qty, pg_typeof(qty), note IS NULL FROM ${kind.table} WHERE name = 'New person'`), '7|integer|t');
      } else if (kind.driver === 'sqlite') {
        assert.equal(sql(`SELECT qty, typeof(qty) FROM people WHERE id = 2`), '42|integer');
        assert.equal(sql(`SELECT qty, typeof(qty), note IS NULL FROM people WHERE name = 'New person'`), '7|integer|1');
      } else {
        assert.equal(sql(`SELECT qty FROM ${kind.table} WHERE id = 2`), '42');
        assert.equal(sql(`SELECT qty, note IS NULL FROM ${kind.table} WHERE name = 'New person'`), '7|1');
      }

      // NOT NULL refuses: the message shows, the edit stays pending on its record.
      await cellMenu(ui, await cellOf(ui, 3, COLUMN.name), 'SET NULL');
      await summaryBecomes(ui, '1 edit');
      await ui.clickText('Apply', 'button');
      await ui.until(
        `return [...document.querySelectorAll('span')].some((span) => span.textContent.startsWith('Apply failed: '))`,
        `${kind.driver}: "Apply failed: ..." shown`,
      );
      await summaryBecomes(ui, '1 edit');
      assert.equal(await editedText(ui, 3, COLUMN.name), 'NULL');
      assert.equal(sql(`SELECT name FROM ${kind.table} WHERE id = 3`), 'p3');
      await ui.clickText('Discard', 'button');
      await summaryBecomes(ui, '');
      await driver.findElement(By.css('button[aria-label="Dismiss error"]')).click();
    }
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('an edit stays on its record across pages, three cells take one value, and the SQL copy', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  const [sqlite, , maria] = KINDS;
  try {
    await openKind(ui, sqlite);
    const note = column(sqlite, 'note');
    await typeInRecord(ui, 5, note, 'kept');
    await (await ui.find('button[title="Next page"]')).click();
    await cellOf(ui, 101, 0);
    assert.equal(await driver.executeScript(`return document.querySelectorAll('${GRID} [data-edited]').length`), 0);
    await summaryBecomes(ui, '1 edit');
    await (await ui.find('button[title="Previous page"]')).click();
    await cellOf(ui, 1, 0);
    assert.equal(await editedText(ui, 5, note), 'kept');

    // Three cells of one column, one value through the webview's own prompt.
    await (await cellOf(ui, 6, note)).click();
    await driver.actions().keyDown(Key.SHIFT).click(await cellOf(ui, 8, note)).keyUp(Key.SHIFT).perform();
    await cellMenu(ui, await cellOf(ui, 7, note), 'Set value (3)');
    const prompt = await driver.wait(until.alertIsPresent(), 10000, 'the text prompt');
    assert.equal(await prompt.getText(), 'Set value for 3 cells:');
    await prompt.sendKeys('bulk');
    await prompt.accept();
    await summaryBecomes(ui, '4 edits');
    screenshot('editing-bulk-set.png');
    await applyChanges(ui);
    assert.equal(clients.sqlite('SELECT group_concat(note, ",") FROM (SELECT note FROM people WHERE id BETWEEN 5 AND 8 ORDER BY id)'), 'kept,bulk,bulk,bulk');

    await openKind(ui, maria);
    await typeInRecord(ui, 4, column(maria, 'note'), "C:\\dir 'q'");
    await typeInRecord(ui, 5, COLUMN.qty, '007');
    await summaryBecomes(ui, '2 edits');
    await ui.clickText('SQL', 'button');
    const expected = [
      `UPDATE \`${unique}\`.\`people\`\nSET\n  \`note\` = 'C:\\\\dir ''q'''\nWHERE \`id\` = 4;`,
      `UPDATE \`${unique}\`.\`people\`\nSET\n  \`qty\` = '007'\nWHERE \`id\` = 5;`,
    ].join('\n\n');
    let last = '';
    await driver
      .wait(() => {
        try {
          last = readClipboard();
        } catch {
          last = '';
        }
        return last === expected;
      }, 10000)
      .catch(() => assert.equal(last, expected, 'the SQL on the clipboard'));
    await ui.waitForText('Copied', 'button');
    // The copied text runs as it stands on the server's own client.
    clients.mariadb(last);
    assert.equal(clients.mariadb(`SELECT note, qty FROM ${maria.table} WHERE id IN (4, 5) ORDER BY id`), "C:\\dir 'q'|4\nNULL|7");
    await ui.clickText('Discard', 'button');
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

// An insert row's key cells take a value where the database generates none:
// a PostgreSQL integer key without a default and a Redis key. Such a key is
// empty and marked required, never "auto".
test('an insert row takes a key on PostgreSQL and Redis', async () => {
  const redis = redisLogin();
  const REDIS_DB = '3';
  const redisKey = `${unique}:new`;
  redisCli(REDIS_DB, 'SET', `${unique}:seed`, 'x');
  clients.postgres(`CREATE TABLE ${unique}.keyed (id integer PRIMARY KEY, name text); INSERT INTO ${unique}.keyed VALUES (1, 'one')`);

  const home = makeHome();
  saveConnections(home, [
    { id: 'k-pg', name: 'Keyed PG', ...pgRecord() },
    { id: 'k-redis', name: 'Keyed Redis', driver: 'redis', ...redis },
  ]);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  const keyCell = `${GRID} tr[data-insert-row="0"] td[data-insert-col="id"]`;
  try {
    await openTable(ui, 'k-pg', unique, 'keyed');
    await ui.clickText('Add row', 'button');
    const keyLooks = () => driver.executeScript(`const cell = document.querySelector('${keyCell}'); return [cell?.textContent, cell?.dataset.required];`);
    assert.deepEqual(await keyLooks(), ['', 'true'], 'PostgreSQL: the key without a default is empty and required');
    await typeInInsertRow(ui, 'id', '5');
    await typeInInsertRow(ui, 'name', 'five');
    await ui.until(`return document.querySelector('${keyCell}')?.textContent === '5'`, 'the typed key shown');
    await applyChanges(ui);
    assert.equal(await pendingSummary(ui), '');
    assert.equal(clients.postgres(`SELECT id, name FROM ${unique}.keyed ORDER BY id`), '1|one\n5|five');

    await openTable(ui, 'k-redis', REDIS_DB, 'string');
    await ui.clickText('Add row', 'button');
    await ui.until(`return document.querySelector('${keyCell.replace('"id"', '"key"')}')`, 'the Redis insert row');
    assert.deepEqual(
      await driver.executeScript(`const cell = document.querySelector('${keyCell.replace('"id"', '"key"')}'); return [cell?.textContent, cell?.dataset.required];`),
      ['', 'true'],
      'Redis: the key is empty and required',
    );
    await typeInInsertRow(ui, 'key', redisKey);
    await typeInInsertRow(ui, 'value', 'hello');
    screenshot('editing-insert-key.png');
    await applyChanges(ui);
    assert.equal(await pendingSummary(ui), '');
    assert.equal(redisCli(REDIS_DB, 'GET', redisKey), 'hello');
  } catch (error) {
    screenshot('editing-insert-key-failed.png');
    throw error;
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
    redisCli(REDIS_DB, 'DEL', `${unique}:seed`, redisKey);
  }
});

test('PostgreSQL JSON cells are the server\'s texts, edited as JSON values and written back as they stand', async () => {
  clients.postgres(
    `CREATE TABLE ${unique}.docs (id integer PRIMARY KEY, doc jsonb, raw json);
     INSERT INTO ${unique}.docs VALUES (1, '"5"', '{"a": 1,  "a": 2}'), (2, 'null', ' [1e400, 1.10] '), (3, NULL, 'null'), (4, '{"k": "v"}', NULL);
     CREATE TABLE ${unique}.keyed_docs (doc jsonb PRIMARY KEY, n integer);
     INSERT INTO ${unique}.keyed_docs VALUES ('"5"', 1), ('null', 2), ('{"a": 1e400}', 3)`,
  );
  const docs = () => clients.postgres(`SELECT id, coalesce(jsonb_typeof(doc), '-'), coalesce(doc::text, '-'), coalesce(raw::text, '-') FROM ${unique}.docs ORDER BY id`);
  const held = docs();
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await openTable(ui, 'e-pg', unique, 'docs');
    const shown = [];
    for (const id of [1, 2, 3, 4]) shown.push([await rowCellText(ui, String(id), 1), await rowCellText(ui, String(id), 2)]);
    assert.deepEqual(shown, [['"5"', '{"a": 1,  "a": 2}'], ['null', '[1e400, 1.10]'], ['NULL', 'null'], ['{"k": "v"}', 'NULL']]);

    await typeInRecord(ui, 1, 1, '43');
    await typeInRecord(ui, 2, 1, '"43"');
    await typeInRecord(ui, 3, 1, 'null');
    await typeInRecord(ui, 4, 2, '{"b": 2,  "b": 3}');
    await cellMenu(ui, await cellOf(ui, 2, 2), 'SET NULL');
    await typeInRecord(ui, 1, 2, 'not json');
    await summaryBecomes(ui, '6 edits');
    await ui.clickText('Apply', 'button');
    const refusal = 'Cannot apply: not JSON in raw (row 1). A JSON column takes a JSON value: a number, true, false, null, an array, an object or a text in double quotes ("like this"); Set NULL stores NULL.';
    await ui.until(`return [...document.querySelectorAll('span')].some((span) => span.textContent === arguments[0])`, 'the refusal of the text that is not JSON', refusal);
    await summaryBecomes(ui, '6 edits');
    assert.equal(docs(), held, 'nothing was sent');
    await driver.findElement(By.css('button[aria-label="Dismiss error"]')).click();

    await typeInRecord(ui, 1, 2, '[1e400,  "x"]');
    await applyChanges(ui);
    assert.equal(
      docs(),
      ['1|number|43|[1e400,  "x"]', '2|string|"43"|-', '3|null|null|null', '4|object|{"k": "v"}|{"b": 2,  "b": 3}'].join('\n'),
    );

    // A jsonb key names its row by the text the page shows (the server
    // writes 1e400 out in full).
    await openTable(ui, 'e-pg', unique, 'keyed_docs', { browsed: true });
    for (const [key, n] of [['"5"', '10'], ['null', '20'], [`{"a": 1${'0'.repeat(400)}}`, '30']]) {
      await typeInCell(ui, await rowCell(ui, key, 1), n);
    }
    await applyChanges(ui);
    assert.equal(clients.postgres(`SELECT doc::text, n FROM ${unique}.keyed_docs ORDER BY n`), `"5"|10\nnull|20\n{"a": 1${'0'.repeat(400)}}|30`);
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
