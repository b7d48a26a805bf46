// The connection list's dot says whether the server answers: green while it
// does, red with the failure as its tooltip once PostgreSQL has crashed and a
// command on it failed, green again once the server is back and a command is
// answered.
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

test('PostgreSQL: the dot turns red while the server is down and green once it answers again', async () => {
  const home = makeHome();
  saveConnections(home, [{ id: 'state-pg', name: 'State pg', ...pgRecord() }]);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  let crashed = false;
  try {
    await openTable(ui, 'state-pg', unique, 'items');
    await dotState(ui, 'answering', 'the green dot of an open connection');

    servers('crash');
    crashed = true;
    await (await ui.find('button[title="Refresh (F5)"]')).click();
    const title = await dotState(ui, 'unanswered', 'the red dot after a failed command');
    assert.match(title, /^Not answering: /);
    screenshot('connection-state-unanswered.png');

    servers('revive');
    crashed = false;
    await (await ui.find('button[title="Refresh (F5)"]')).click();
    await dotState(ui, 'answering', 'the green dot once the server answers');
  } finally {
    if (crashed) servers('revive');
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
