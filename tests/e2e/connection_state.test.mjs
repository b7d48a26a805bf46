// The connection list's dot says whether the server answers: green while it
// does, red with the failure as its tooltip once PostgreSQL has crashed and a
// command on it failed, green again once the server is back and a command is
// answered. The tree's dot and the status bar say the same at each step, and
// the status bar shows no rows of a result a failed load has replaced.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { serverClients } from './lib/clients.mjs';
import { launch, makeHome, saveConnections, screenshot } from './lib/app.mjs';
import { openTable, page } from './lib/page.mjs';
import { pgRecord } from './lib/servers.mjs';

const unique = `connstate_${process.pid}`;
const clients = serverClients(':memory:');
const servers = (action) =>
  execFileSync(process.env.OSTREL_TEST_SERVERS_SCRIPT, [action, 'pg', process.env.OSTREL_TEST_SERVERS_STATE], { stdio: ['ignore', 'ignore', 'inherit'] });

before(() => {
  clients.postgres(`CREATE SCHEMA ${unique}; CREATE TABLE ${unique}.items (id serial PRIMARY KEY, name text); INSERT INTO ${unique}.items (name) VALUES ('one')`);
});

after(() => {
  try {
    clients.postgres(`DROP SCHEMA IF EXISTS ${unique} CASCADE`);
  } catch (error) {
    console.error('cleanup:', error.message);
  }
});

const DOT = '[data-connection-id="state-pg"] [data-connection-state]';
const dotState = (ui, state, description) =>
  ui.until(`const dot = document.querySelector('${DOT}'); return dot?.dataset.connectionState === arguments[0] ? (dot.title || 'answering') : null`, description, state);

// The state and tooltip of the tree's dot and the status bar's, and the
// status bar's text.
const elsewhere = (ui) =>
  ui.driver.executeScript(`
    const dot = (css) => { const found = document.querySelector(css); return found && [found.dataset.connectionState, found.title]; };
    return {
      tree: dot('[data-connection-header="state-pg"] [data-connection-state]'),
      bar: dot('[data-testid="status-bar"] [data-connection-state]'),
      barText: document.querySelector('[data-testid="status-bar"]').textContent,
    };`);

test('PostgreSQL: the dot turns red while the server is down and green once it answers again', async () => {
  const home = makeHome();
  saveConnections(home, [{ id: 'state-pg', name: 'State pg', ...pgRecord() }]);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  let crashed = false;
  try {
    await openTable(ui, 'state-pg', unique, 'items');
    await dotState(ui, 'answering', 'the green dot of an open connection');
    assert.match((await elsewhere(ui)).barText, /^Connected\|.*1 rows/);

    servers('crash');
    crashed = true;
    await (await ui.find('button[title="Refresh (F5)"]')).click();
    const title = await dotState(ui, 'unanswered', 'the red dot after a failed command');
    assert.match(title, /^Not answering: /);
    const down = await elsewhere(ui);
    assert.match(down.barText, /^Not answering\|/, 'the status bar says what the list says');
    assert.doesNotMatch(down.barText, /rows/, 'no rows of the result the failed load replaced');
    assert.deepEqual([down.tree, down.bar], [['unanswered', title], ['unanswered', title]], "the tree's dot and the status bar's say why");
    screenshot('connection-state-unanswered.png');

    servers('revive');
    crashed = false;
    await (await ui.find('button[title="Refresh (F5)"]')).click();
    await dotState(ui, 'answering', 'the green dot once the server answers');
    await ui.until(`return /rows/.test(document.querySelector('[data-testid="status-bar"]').textContent)`, 'the rows of the page read again');
    const back = await elsewhere(ui);
    assert.match(back.barText, /^Connected\|.*1 rows/);
    assert.deepEqual([back.tree, back.bar], [['answering', ''], ['answering', '']]);
  } finally {
    if (crashed) servers('revive');
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
