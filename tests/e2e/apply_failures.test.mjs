// An Apply that fails because the server is gone keeps every change it did
// not store: PostgreSQL stopped, an edit and an insert row pending, Apply
// fails and the reload after it fails too, yet the grid stays with both
// changes listed and the failure beside them; once the server is back the
// same Apply stores them, read back with psql.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { launch, makeHome, saveConnections, screenshot } from './lib/app.mjs';
import { applyChanges, GRID, openTable, page, pendingSummary, rowCell, typeInCell } from './lib/page.mjs';
import { pgRecord } from './lib/servers.mjs';

const unique = `applyfail_${process.pid}`;
const clients = serverClients(':memory:');
const servers = (action) =>
  execFileSync(process.env.OSTREL_TEST_SERVERS_SCRIPT, [action, 'pg', process.env.OSTREL_TEST_SERVERS_STATE], { stdio: ['ignore', 'ignore', 'inherit'] });

before(() => {
  clients.postgres(`CREATE SCHEMA ${unique}; CREATE TABLE ${unique}.items (id serial PRIMARY KEY, name text); INSERT INTO ${unique}.items (name) VALUES ('one'), ('two')`);
});

after(() => {
  try {
    clients.postgres(`DROP SCHEMA IF EXISTS ${unique} CASCADE`);
  } catch (error) {
    console.error('cleanup:', error.message);
  }
});

test('PostgreSQL: an Apply while the server is stopped keeps its edit and insert row, and stores them once it is back', async () => {
  const home = makeHome();
  saveConnections(home, [{ id: 'f-pg', name: 'Failing pg', ...pgRecord() }]);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  let crashed = false;
  try {
    await openTable(ui, 'f-pg', unique, 'items');
    await typeInCell(ui, await rowCell(ui, '2', 1), 'kept through the failure');
    await ui.clickText('Add row', 'button');
    await (await ui.waitFor(`${GRID} tr[data-insert-row="0"] td[data-insert-col="name"]`)).click();
    await (await ui.waitFor(`${GRID} tr[data-insert-row="0"] textarea`)).sendKeys('inserted later', Key.ENTER);
    assert.equal(await pendingSummary(ui), '1 edit · 1 insert');

    servers('crash');
    crashed = true;
    await ui.clickText('Apply', 'button');
    const failure = await ui.until(`return document.querySelector('${GRID}') && document.querySelector('[data-testid="apply-error"]')?.textContent`, 'the failure beside the grid');
    assert.match(failure, /^Error:Apply failed: /);
    // The reload after it failed as well: said, and the grid is still there.
    await ui.until(`return !document.querySelector('[data-testid="results-grid"]') ? null : document.querySelector('[data-testid="load-error"]')`, 'the failed reload said');
    assert.equal(await pendingSummary(ui), '1 edit · 1 insert', 'nothing pending was dropped');
    const edited = await driver.executeScript('return arguments[0].querySelector("[data-edited]")?.textContent ?? null', await rowCell(ui, '2', 1));
    assert.equal(edited, 'kept through the failure');
    screenshot('apply-failed-server-stopped.png');

    servers('revive');
    crashed = false;
    await applyChanges(ui);
    // A restarted server skips ahead in its sequences: the ids are its own.
    assert.equal(clients.postgres(`SELECT name FROM ${unique}.items ORDER BY id`), 'one\nkept through the failure\ninserted later');
    assert.equal(await driver.executeScript(`return document.querySelector('[data-testid="apply-error"], [data-testid="load-error"]')`), null, 'no failure left shown');
  } finally {
    if (crashed) servers('revive');
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
