// Columns named as members every JavaScript object inherits are columns like
// any other: a PostgreSQL table whose columns are called __proto__,
// constructor and toString takes an insert row typed into only one of them,
// for each of them, and an edit of each in a stored row; psql reads back
// every value.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { launch, makeHome, saveConnections } from './lib/app.mjs';
import { applyChanges, GRID, openTable, page, pendingSummary, rowCell, typeInCell } from './lib/page.mjs';
import { pgRecord } from './lib/servers.mjs';

const unique = `colnames_${process.pid}`;
const clients = serverClients(':memory:');
// Each name with its position in the grid, after the key.
const NAMES = [['__proto__', 1], ['constructor', 2], ['toString', 3]];

before(() => {
  clients.postgres(
    `CREATE SCHEMA ${unique}; CREATE TABLE ${unique}.items (id serial PRIMARY KEY, "__proto__" text, "constructor" text, "toString" text);
     INSERT INTO ${unique}.items ("__proto__", "constructor", "toString") VALUES ('p', 'c', 't')`,
  );
});

after(() => {
  try {
    clients.postgres(`DROP SCHEMA IF EXISTS ${unique} CASCADE`);
  } catch (error) {
    console.error('cleanup:', error.message);
  }
});

test('PostgreSQL: inserts into and edits of columns named __proto__, constructor and toString are stored', async () => {
  const home = makeHome();
  saveConnections(home, [{ id: 'names-pg', name: 'Names pg', ...pgRecord() }]);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await openTable(ui, 'names-pg', unique, 'items');
    for (const [index, [name]] of NAMES.entries()) {
      await ui.clickText('Add row', 'button');
      await (await ui.waitFor(`${GRID} tr[data-insert-row="${index}"] td[data-insert-col="${name}"]`)).click();
      await (await ui.waitFor(`${GRID} tr[data-insert-row="${index}"] textarea`)).sendKeys(`new ${name}`, Key.ENTER);
    }
    for (const [name, position] of NAMES) await typeInCell(ui, await rowCell(ui, '1', position), `edited ${name}`);
    assert.equal(await pendingSummary(ui), '3 edits · 3 inserts');
    await applyChanges(ui);
    const stored = clients.postgres(`SELECT coalesce("__proto__", 'NULL'), coalesce("constructor", 'NULL'), coalesce("toString", 'NULL') FROM ${unique}.items ORDER BY id`);
    assert.equal(
      stored,
      ['edited __proto__|edited constructor|edited toString', 'new __proto__|NULL|NULL', 'NULL|new constructor|NULL', 'NULL|NULL|new toString'].join('\n'),
    );
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
