// A Redis connection made in the form against the real Redis test server:
// tested and saved with its password kept out of connections.json, its
// numbered database and key-type table browsed, a string value edited in the
// grid and applied (a key with an expiry keeps it; its ttl cell takes no
// editor), and one command line run in the query tab, each read back with
// redis-cli.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { launch, makeHome, savedConnectionsText, screenshot } from './lib/app.mjs';
import { redisCli } from './lib/clients.mjs';
import { By } from 'selenium-webdriver';
import { GRID, applyChanges, gridColumns, openTable, page, pendingSummary, rowCell, rowCellText, runInQueryTab, saveConnectionFromForm, typeInCell, untilGridRows } from './lib/page.mjs';
import { redisLogin } from './lib/servers.mjs';

const redis = redisLogin();
// The driver tests use database 2 of this server; this file keeps to 3 and
// to keys of its own.
const database = '3';
const prefix = `e2e:${process.pid}:`;
const greeting = `${prefix}greeting`;
const counter = `${prefix}counter`;
const expiring = `${prefix}expiring`;
const home = makeHome();
const KEY = 0;
const VALUE = 1;
const TTL = 2;

// Only keys of the string type here: a table is listed when one short scan
// finds a key of its type, and all five are when none is found, so "string"
// is in the tree either way.
before(() => {
  assert.equal(redisCli(database, 'SET', greeting, 'hello'), 'OK');
  assert.equal(redisCli(database, 'SET', counter, '41'), 'OK');
  assert.equal(redisCli(database, 'SET', expiring, 'soon', 'EX', '1000'), 'OK');
});

after(() => {
  redisCli(database, 'DEL', greeting, counter, expiring);
  rmSync(home, { recursive: true, force: true });
});

test('a Redis connection is made in the form, browsed, a value edited and a command run', async () => {
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await ui.waitForText('No connections');
    const id = await saveConnectionFromForm(ui, {
      driver: 'redis',
      name: 'Local Redis',
      fields: [
        ['host', redis.host],
        ['port', redis.port],
        ['username', redis.username],
        ['password', redis.password],
        ['database', database],
      ],
    });
    assert.ok(!(await savedConnectionsText(driver, home, 'Local Redis')).includes(redis.password), 'no password in connections.json');

    await openTable(ui, id, database, 'string');
    assert.deepEqual(await gridColumns(ui), ['key', 'value', 'ttl']);
    assert.equal(await rowCellText(ui, greeting, VALUE), 'hello');
    assert.equal(await rowCellText(ui, greeting, TTL), '-1');
    screenshot('redis-keys.png');

    // A value with a space and a quote goes through as one argument.
    const edited = `hello "window" world`;
    await typeInCell(ui, await rowCell(ui, greeting, VALUE), edited);
    await ui.until(`return document.querySelector('[data-testid="pending-changes"] [data-pending-summary]')?.textContent === "1 edit"`, 'one pending edit');
    await applyChanges(ui);
    assert.equal(await pendingSummary(ui), '');
    assert.equal(redisCli(database, 'GET', greeting), edited);
    assert.equal(redisCli(database, 'TYPE', greeting), 'string');
    assert.equal(await rowCellText(ui, greeting, VALUE), edited);
    assert.equal(redisCli(database, 'GET', counter), '41', 'the other key is untouched');

    // The time to live is shown, never written: its cell opens no editor,
    // and an edit of the value keeps the expiry.
    await ui.driver.actions().doubleClick(await rowCell(ui, expiring, TTL)).perform();
    await ui.driver.sleep(300);
    assert.equal((await ui.driver.findElements(By.css(`${GRID} td[data-col] textarea`))).length, 0, 'no editor on the ttl cell');
    await typeInCell(ui, await rowCell(ui, expiring, VALUE), 'later');
    await applyChanges(ui);
    assert.equal(redisCli(database, 'GET', expiring), 'later');
    const ttl = Number(redisCli(database, 'TTL', expiring));
    assert.ok(ttl > 900 && ttl <= 1000, `the expiry is kept (TTL ${ttl})`);

    await runInQueryTab(ui, 'Local Redis', database, `incrby ${counter} 5`);
    await untilGridRows(ui, [['46']], 'the reply of INCRBY');
    assert.deepEqual(await gridColumns(ui), ['result']);
    assert.equal(redisCli(database, 'GET', counter), '46');
    screenshot('redis-console.png');
  } catch (error) {
    screenshot('failed-redis.png');
    throw error;
  } finally {
    await stop();
  }
});
