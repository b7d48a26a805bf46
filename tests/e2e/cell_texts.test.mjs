// What a cell's editor stores, read back with each server's own client, on
// PostgreSQL and SQLite: a 1,000,000-character text edited at its end keeps
// every other character; a text of several lines keeps its line breaks; in a
// text column the word Null (any letter case) and the empty text are stored
// as typed, and only SET NULL stores NULL; in a number column an emptied
// cell stores NULL.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { dropSchemaAndFolder, serverClients } from './lib/clients.mjs';
import { launch, makeHome, saveConnections } from './lib/app.mjs';
import { applyChanges, GRID, openTable, page, pendingSummary, rowCell, typeInCell } from './lib/page.mjs';
import { pgRecord, sqliteRecord } from './lib/servers.mjs';

const unique = `texts_${process.pid}`;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-texts-'));
const sqliteFile = join(workDir, 'texts.db');
const clients = serverClients(sqliteFile);
const LONG = 1_000_000;

// Rows: 1 the long text, 2 three lines, 3 to 6 short texts, each with a number.
const KINDS = [
  {
    driver: 'sqlite',
    id: 't-sqlite',
    schema: sqliteFile,
    table: 'notes',
    record: sqliteRecord(sqliteFile),
    seed: [
      'CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT, qty INTEGER)',
      `INSERT INTO notes VALUES (1, (SELECT group_concat('x', '') FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${LONG}) SELECT i FROM n)), 1)`,
      "INSERT INTO notes VALUES (2, 'one' || char(10) || 'two' || char(10) || 'three', 2)",
      "INSERT INTO notes VALUES (3, 'c', 3), (4, 'd', 4), (5, 'e', 5), (6, 'f', 6)",
    ],
    length: 'length(body)',
    lines: "replace(body, char(10), '|')",
  },
  {
    driver: 'postgres',
    id: 't-pg',
    schema: unique,
    table: `${unique}.notes`,
    record: pgRecord(),
    seed: [
      `CREATE SCHEMA ${unique}`,
      `CREATE TABLE ${unique}.notes (id integer PRIMARY KEY, body text, qty integer)`,
      `INSERT INTO ${unique}.notes VALUES (1, repeat('x', ${LONG}), 1), (2, E'one\\ntwo\\nthree', 2), (3, 'c', 3), (4, 'd', 4), (5, 'e', 5), (6, 'f', 6)`,
    ],
    length: 'length(body)',
    lines: "replace(body, chr(10), '|')",
  },
];

before(() => {
  for (const kind of KINDS) for (const sql of kind.seed) clients[kind.driver](sql);
});

after(() => dropSchemaAndFolder(clients, unique, workDir));

const records = KINDS.map((kind) => ({ id: kind.id, name: `Texts ${kind.driver}`, ...kind.record }));
const BODY = 1;
const QTY = 2;
const EDITOR = `${GRID} td[data-col] textarea`;

// Opens the cell's editor with a double-click (again if the two clicks came
// too far apart) and returns it.
async function openEditor(ui, id, position) {
  const cell = await rowCell(ui, String(id), position);
  for (let attempt = 1; ; attempt++) {
    await ui.driver.actions().doubleClick(cell).perform();
    try {
      return await ui.driver.wait(until.elementLocated(By.css(EDITOR)), 5000);
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

const editorClosed = (ui) => ui.driver.wait(async () => (await ui.driver.findElements(By.css(EDITOR))).length === 0, 10000, 'the editor closed');

for (const kind of KINDS) {
  test(`${kind.driver}: a 1,000,000-character text and a text of three lines are edited at their end and stored whole`, async () => {
    const home = makeHome();
    saveConnections(home, records);
    const { driver, stop } = await launch({ home });
    const ui = page(driver);
    const sql = clients[kind.driver];
    try {
      await openTable(ui, kind.id, kind.schema, 'notes');
      let editor = await openEditor(ui, 1, BODY);
      assert.equal(await driver.executeScript('return arguments[0].value.length', editor), LONG, 'the editor holds the whole text');
      // A chord's keys and the next ones go in calls of their own: the driver
      // drops a key sent right after a chord in the same call.
      await editor.sendKeys(Key.chord(Key.CONTROL, Key.END));
      await editor.sendKeys(Key.BACK_SPACE, Key.ENTER);
      await editorClosed(ui);

      editor = await openEditor(ui, 2, BODY);
      assert.equal(await driver.executeScript('return arguments[0].value', editor), 'one\ntwo\nthree');
      await editor.sendKeys(Key.chord(Key.CONTROL, Key.END));
      await editor.sendKeys('!');
      await editor.sendKeys(Key.chord(Key.SHIFT, Key.ENTER));
      await editor.sendKeys('four', Key.ENTER);
      await editorClosed(ui);

      assert.equal(await pendingSummary(ui), '2 edits');
      await applyChanges(ui);
      assert.equal(sql(`SELECT ${kind.length} FROM ${kind.table} WHERE id = 1`), String(LONG - 1));
      assert.equal(sql(`SELECT ${kind.lines} FROM ${kind.table} WHERE id = 2`), 'one|two|three!|four');
    } finally {
      await stop();
      rmSync(home, { recursive: true, force: true });
    }
  });

  test(`${kind.driver}: Null, null and the empty text are stored as typed in a text column; SET NULL and an emptied number store NULL`, async () => {
    const home = makeHome();
    saveConnections(home, records);
    const { driver, stop } = await launch({ home });
    const ui = page(driver);
    const sql = clients[kind.driver];
    try {
      await openTable(ui, kind.id, kind.schema, 'notes');
      await typeInCell(ui, await rowCell(ui, '3', BODY), 'Null');
      await typeInCell(ui, await rowCell(ui, '4', BODY), 'null');
      await typeInCell(ui, await rowCell(ui, '5', BODY), '');
      await ui.contextMenu(await rowCell(ui, '6', BODY));
      await ui.clickText('SET NULL', '*[@role="menuitem"]');
      await typeInCell(ui, await rowCell(ui, '3', QTY), '');
      assert.equal(await pendingSummary(ui), '5 edits');
      // What each edited cell shows, and whether it is drawn as NULL.
      const faces = await driver.executeScript(
        `return [3, 4, 5, 6].map((id) => {
           const row = [...document.querySelectorAll('${GRID} tr[data-index]')].find((tr) => tr.querySelector('td[data-col="0"]').textContent.trim() === String(id));
           const edited = row.querySelector('td[data-col="1"] [data-edited]');
           return [edited.textContent, edited.hasAttribute('data-edited-null')];
         })`,
      );
      assert.deepEqual(faces, [['Null', false], ['null', false], ['', false], ['NULL', true]]);
      await applyChanges(ui);
      assert.equal(
        sql(`SELECT id, coalesce(body, '<NULL>'), coalesce(CAST(qty AS TEXT), '<NULL>') FROM ${kind.table} WHERE id >= 3 ORDER BY id`),
        ['3|Null|<NULL>', '4|null|4', '5||5', '6|<NULL>|6'].join('\n'),
      );
      assert.equal(sql(`SELECT count(*) FROM ${kind.table} WHERE body = ''`), '1', 'the empty text, not NULL');
    } finally {
      await stop();
      rmSync(home, { recursive: true, force: true });
    }
  });
}
