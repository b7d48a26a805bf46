// A query that answers no row still shows its columns' headers, as an empty
// table does, on SQLite, PostgreSQL and MariaDB in the real window.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { launch, makeHome, saveConnections } from './lib/app.mjs';
import { GRID, gridColumns, page, runInQueryTab, treeNode } from './lib/page.mjs';
import { dropSeeded, seed } from './lib/seed.mjs';
import { mariadbRecord, pgRecord, sqliteRecord } from './lib/servers.mjs';

const unique = `qempty_${process.pid}`;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-qempty-'));
const sqliteFile = join(workDir, 'q.db');

const KINDS = [
  { driver: 'sqlite', id: 'qe-sqlite', name: 'Empty SQLite', database: sqliteFile, record: sqliteRecord(sqliteFile), where: '1 = 0' },
  { driver: 'postgres', id: 'qe-pg', name: 'Empty PG', database: unique, record: pgRecord(), where: 'false' },
  { driver: 'mariadb', id: 'qe-mariadb', name: 'Empty MariaDB', database: unique, record: mariadbRecord(), where: 'false' },
];

before(async () => {
  serverClients(sqliteFile).sqlite("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a')");
  await seed([
    [pgRecord(), [`CREATE SCHEMA ${unique}`, `CREATE TABLE ${unique}.t (id integer PRIMARY KEY, name text)`, `INSERT INTO ${unique}.t VALUES (1, 'a')`]],
    [mariadbRecord(), [`CREATE DATABASE ${unique}`, `CREATE TABLE ${unique}.t (id int PRIMARY KEY, name varchar(20))`, `INSERT INTO ${unique}.t VALUES (1, 'a')`]],
  ]);
});

after(async () => {
  await dropSeeded(pgRecord(), mariadbRecord(), unique);
  rmSync(workDir, { recursive: true, force: true });
});

test('SQLite, PostgreSQL, MariaDB: a query without rows shows its headers above "No results."', async () => {
  const home = makeHome();
  saveConnections(home, KINDS.map((kind) => ({ id: kind.id, name: kind.name, ...kind.record })));
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    for (const kind of KINDS) {
      const row = await driver.wait(until.elementLocated(By.css(`[data-connection-id="${kind.id}"]`)), 20000);
      await row.findElement(By.css('button')).click();
      await treeNode(ui, kind.id, 'database', kind.database);
      await runInQueryTab(ui, kind.name, kind.database, `SELECT id, name FROM t WHERE ${kind.where}`);
      await ui.until(`return document.querySelector('${GRID} [data-testid="results-notice"]')?.textContent.startsWith('No results.')`, `${kind.driver}: the notice in the grid`);
      assert.deepEqual(await gridColumns(ui), ['id', 'name'], kind.driver);
    }
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
