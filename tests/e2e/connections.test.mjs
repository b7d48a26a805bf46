// A user's first sessions: connections of three kinds made in the form,
// tested and saved (secrets in the keyring, never in connections.json), the
// program restarted with everything back, then connected, browsed in the
// tree and worked through tabs. Screenshots of the welcome screen, the form
// and the tree in two themes land in artifacts/. Records the form must
// refuse are tried too.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { dropSeeded, seed } from './lib/seed.mjs';
import { launch, makeHome, screenshot } from './lib/app.mjs';
import { page } from './lib/page.mjs';
import { mariadbLogin, pgLogin } from './lib/servers.mjs';

const unique = `e2e_${process.pid}`;
const pg = pgLogin();
const mariadb = mariadbLogin();

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-data-'));
const sqliteFile = join(workDir, 'shop.db');
const home = makeHome();
const connectionsFile = join(home, '.local/share/app.ostrel.desktop/connections.json');

const pgSeed = { driver: 'postgres', ...pg, sslMode: 'require' };
const mariadbSeed = { driver: 'mariadb', ...mariadb, sslMode: 'required' };

before(async () => {
  await seed([
    [
      { driver: 'sqlite', host: '', port: 0, username: '', password: '', filePath: sqliteFile },
      [
        'CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT NOT NULL)',
        'CREATE TABLE orders (id INTEGER PRIMARY KEY, user_id INTEGER REFERENCES users(id), total REAL)',
      ],
    ],
    [pgSeed, [`CREATE SCHEMA ${unique}`, `CREATE TABLE ${unique}.accounts (id integer PRIMARY KEY, owner text)`]],
    [mariadbSeed, [`CREATE DATABASE ${unique}`, `CREATE TABLE ${unique}.invoices (id int PRIMARY KEY, amount int)`]],
  ]);
});

after(async () => {
  await dropSeeded(pgSeed, mariadbSeed, unique);
  rmSync(workDir, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
});

// The file is picked in the native open dialog, which the test run answers.
const SQLITE = { driver: 'sqlite', name: 'Local shop', fields: {}, browse: sqliteFile };
const dialogAnswers = join(workDir, 'dialog-answers.txt');
const POSTGRES = {
  driver: 'postgres',
  name: 'Test PG',
  group: 'Servers',
  fields: { host: pg.host, port: String(pg.port), username: pg.username, password: pg.password, database: 'postgres' },
};
const MARIADB = {
  driver: 'mariadb',
  name: 'Test MariaDB',
  group: 'Servers',
  fields: { host: mariadb.host, port: String(mariadb.port), username: mariadb.username, password: mariadb.password },
};

const dialog = '[role="dialog"]';

// Opens the form's advanced options, where its option lists are, for a screenshot.
async function showOptionLists(ui) {
  await ui.clickText('Advanced options', 'button');
  const select = await ui.waitFor(`${dialog} select`);
  await ui.driver.executeScript('arguments[0].scrollIntoView({ block: "center" })', select);
}

async function createConnection(ui, connection, shot, { optionLists = false } = {}) {
  await ui.click('button[title="New Connection"]');
  await ui.waitFor(`${dialog}[aria-label="New Connection"]`);
  await ui.click(`${dialog} [data-driver="${connection.driver}"]`);
  await ui.fill('name', connection.name, dialog);
  if (connection.group) await ui.fill('group', connection.group, dialog);
  for (const [name, value] of Object.entries(connection.fields)) await ui.fill(name, value, dialog);
  if (connection.browse) {
    writeFileSync(dialogAnswers, `${connection.browse}\n`);
    await ui.click(`${dialog} button[title="Browse for file"]`);
    await ui.until(
      `return document.querySelector('${dialog} [name="filePath"]').value === arguments[0]`,
      'the chosen file fills the path',
      connection.browse,
    );
  }

  await (await ui.waitForText('Test Connection', 'button')).click();
  const result = await ui.waitFor(`${dialog} [data-testid="test-result"]`);
  assert.equal(await result.getText(), 'Connection successful');
  assert.equal(await result.getAttribute('data-ok'), 'true');
  if (optionLists) await showOptionLists(ui);
  if (shot) screenshot(shot);

  await (await ui.waitForText('Save Connection', 'button')).click();
  await ui.driver.wait(async () => (await ui.driver.findElements(By.css(dialog))).length === 0, 10000, 'the form closes');
}

function savedRecords() {
  return JSON.parse(readFileSync(connectionsFile, 'utf8')).saved_connections ?? [];
}

async function chooseTheme(ui, label) {
  await ui.click('button[title="Theme"]');
  await ui.clickText(label, 'button');
}

const connectionRow = (ui, name) =>
  ui.driver.findElement(By.xpath(`//*[@data-connection-id][.//span[normalize-space(.)='${name}']]`));

// The row's buttons show while the pointer is over it.
async function rowButton(ui, name, title) {
  const row = await connectionRow(ui, name);
  await ui.driver.actions().move({ origin: row }).perform();
  // The row's actions appear once the page has seen the pointer arrive.
  const button = await ui.driver.wait(async () => (await row.findElements(By.css(`button[title="${title}"]`)))[0], 5000);
  await ui.driver.wait(until.elementIsVisible(button), 5000);
  return button;
}

async function openConnection(ui, connection) {
  const row = await connectionRow(ui, connection.name);
  await row.findElement(By.css('button')).click();
  await ui.waitForText(`Query - ${connection.name}`, '*[@role="tab"]//span');
  return row.getAttribute('data-connection-id');
}

const treeNodes = (ui, id, kind) => ui.texts(`[data-tree-connection="${id}"] [data-node="${kind}"]`);

async function treeNode(ui, id, kind, name) {
  return ui.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-tree-connection='${id}']//*[@data-node='${kind}'][.//span[normalize-space(.)='${name}']]`)),
    20000,
    `${kind} ${name} in the tree`,
  );
}

// The welcome screen's entrance is over (the endless pulses go on).
const settled = (driver) =>
  driver.wait(
    () => driver.executeScript("return document.getAnimations().every((a) => a.effect.getTiming().iterations === Infinity || a.playState === 'finished')"),
    5000,
    'the entrance ends',
  );

const tabTitles = (ui) =>
  ui.driver.executeScript(
    `return [...document.querySelectorAll('[role="tab"]')].map((tab) => tab.querySelector('span.truncate').textContent)`,
  );

// Where the active tab, its label, the strip's scrollbar and the new-tab
// button lie once the tab animations are over.
async function tabStripLayout(ui) {
  await settled(ui.driver);
  return ui.driver.executeScript(`
    const strip = document.querySelector('[role="tablist"]');
    const box = strip.getBoundingClientRect();
    const active = strip.querySelector('[role="tab"][aria-selected="true"]');
    const tab = active.getBoundingClientRect();
    const button = document.querySelector('button[title="New Query Tab"]');
    const place = button.getBoundingClientRect();
    const hit = document.elementFromPoint(place.left + place.width / 2, place.top + place.height / 2);
    return {
      overflows: strip.scrollWidth > strip.clientWidth,
      activeTitle: active.querySelector('span.truncate').textContent,
      tabInside: tab.left >= box.left - 0.5 && tab.right <= box.right + 0.5,
      labelBottom: active.querySelector('span.truncate').getBoundingClientRect().bottom,
      scrollbarTop: box.top + strip.clientTop + strip.clientHeight,
      scrollbarRoom: strip.offsetHeight - 2 * strip.clientTop - strip.clientHeight,
      buttonShown: button.contains(hit) && place.left >= box.right - 0.5 && place.right <= innerWidth,
    };
  `);
}

test('connections are made, kept across a restart, browsed, and tabs are closed from their menu', async (t) => {
  await t.test('first start: three connections made, tested and saved', async () => {
    const { driver, stop } = await launch({ home, env: { OSTREL_TEST_DIALOG_ANSWERS: dialogAnswers } });
    const ui = page(driver);
    try {
      await ui.waitForText('Every database. One workspace.');
      await ui.waitForText('No connections');
      await settled(driver);
      screenshot('welcome-dark.png');

      await createConnection(ui, SQLITE, 'form-dark.png');
      await createConnection(ui, POSTGRES, 'form-select-dark.png', { optionLists: true });
      await createConnection(ui, MARIADB);

      assert.deepEqual(await ui.texts('[data-connection-id] button > span > span.truncate'), [
        'Local shop',
        'Test PG',
        'Test MariaDB',
      ]);
      await ui.waitForText('Servers');

      await ui.driver.wait(() => existsSync(connectionsFile) && savedRecords().length === 3, 10000, 'connections.json holds three records');
      const fileText = readFileSync(connectionsFile, 'utf8');
      for (const secret of [pg.password, mariadb.password]) assert.ok(!fileText.includes(secret), 'no password in connections.json');
      const records = savedRecords();
      assert.deepEqual(records.map((r) => [r.name, r.driver, r.group ?? null]), [
        ['Local shop', 'sqlite', null],
        ['Test PG', 'postgres', 'Servers'],
        ['Test MariaDB', 'mariadb', 'Servers'],
      ]);
      for (const record of records) assert.ok(!record.password, `${record.name} has no password in the file`);

      for (const [record, password] of [
        [records[1], pg.password],
        [records[2], mariadb.password],
      ]) {
        const stored = await ui.bridge('plugin:secrets|get', { id: record.id });
        assert.equal(stored.ok, true);
        assert.ok(String(stored.value).includes(password), `the keyring holds ${record.name}'s password`);
      }

      await chooseTheme(ui, 'Forest');
      assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'emerald');
    } catch (error) {
      screenshot('failed-first-start.png');
      throw error;
    } finally {
      await stop();
    }
  });

  await t.test('second start: list, credentials and theme are back; browse and close tabs', async () => {
    const { driver, stop } = await launch({ home });
    const ui = page(driver);
    try {
      await ui.waitForText('Test MariaDB');
      assert.equal(await driver.executeScript('return document.documentElement.dataset.theme'), 'emerald');
      await settled(driver);
      screenshot('welcome-forest.png');

      await (await rowButton(ui, 'Test PG', 'Edit')).click();
      await ui.waitFor(`${dialog}[aria-label="Edit Connection"]`);
      assert.equal(await (await ui.find(`${dialog} [name="password"]`)).getAttribute('value'), pg.password);
      assert.equal(await (await ui.find(`${dialog} [name="group"]`)).getAttribute('value'), 'Servers');
      await showOptionLists(ui);
      screenshot('form-forest.png');
      await ui.clickText('Cancel', 'button');

      const sqliteId = await openConnection(ui, SQLITE);
      // A SQLite connection's one database is its file.
      await (await treeNode(ui, sqliteId, 'database', sqliteFile)).click();
      await treeNode(ui, sqliteId, 'table', 'users');
      assert.deepEqual(await treeNodes(ui, sqliteId, 'table'), ['orders', 'users']);
      const users = await treeNode(ui, sqliteId, 'table', 'users');
      await (await users.findElement(By.css('button[aria-label="Expand"]'))).click();
      await ui.until(
        `return [...document.querySelectorAll('[data-tree-connection="${sqliteId}"] [data-node="column"]')].length === 2`,
        'the columns of users show',
      );
      screenshot('tree-forest.png');

      const search = await ui.find('input[placeholder="Search tables & columns…"]');
      await search.sendKeys('ord');
      await ui.until(
        `return [...document.querySelectorAll('[data-tree-connection="${sqliteId}"] [data-node="table"]')].map((e) => e.textContent.trim()).join() === 'orders'`,
        'only orders matches',
      );
      await ui.click('button[title="Clear search"]');
      await treeNode(ui, sqliteId, 'table', 'users');

      await (await treeNode(ui, sqliteId, 'table', 'orders')).click();
      await ui.waitForText('orders', '*[@role="tab"]//span');

      await chooseTheme(ui, 'Dark');
      assert.equal(await driver.executeScript('return document.documentElement.dataset.theme ?? null'), null);
      screenshot('tree-dark.png');

      const pgId = await openConnection(ui, POSTGRES);
      // The open connection's row shows its measured round trip.
      const latency = await ui.until(
        `return document.querySelector('[data-connection-id="${pgId}"] [data-latency]')?.textContent`,
        'the latency badge of the open connection',
      );
      assert.match(latency, /^\d+ms$/);
      await (await treeNode(ui, pgId, 'database', unique)).click();
      await treeNode(ui, pgId, 'table', 'accounts');

      const mariadbId = await openConnection(ui, MARIADB);
      await (await treeNode(ui, mariadbId, 'database', unique)).click();
      await treeNode(ui, mariadbId, 'table', 'invoices');

      assert.deepEqual(await tabTitles(ui), ['Query - Local shop', 'orders', 'Query - Test PG', 'Query - Test MariaDB']);

      // Eight tabs overflow the strip: a new tab at its end and a tab at its
      // start activated from the tree are each scrolled into view.
      for (let i = 0; i < 4; i++) await ui.click('button[title="New Query Tab"]');
      assert.equal((await tabTitles(ui)).length, 8);
      const activations = [
        ['a new tab', async () => {}, (await tabTitles(ui))[7]],
        ['a tab activated from the tree', async () => (await treeNode(ui, sqliteId, 'table', 'orders')).click(), 'orders'],
      ];
      for (const [which, activate, title] of activations) {
        await activate();
        const layout = await tabStripLayout(ui);
        assert.ok(layout.overflows, 'eight tabs overflow the strip');
        assert.equal(layout.activeTitle, title, which);
        assert.ok(layout.tabInside, `${which} is inside the strip`);
        // A scrollbar laid over the tabs would leave clientHeight whole.
        assert.ok(layout.scrollbarRoom > 0, 'the scrollbar takes its own room');
        assert.ok(layout.labelBottom <= layout.scrollbarTop, `the scrollbar (${layout.scrollbarTop}) runs below the labels (${layout.labelBottom})`);
        assert.ok(layout.buttonShown, `the new-tab button shows beside the strip with ${which} active`);
      }
      screenshot('tabs-overflow-dark.png');

      const ordersTab = () => ui.driver.findElement(By.xpath(`//*[@role='tab'][.//span[normalize-space(.)='orders']]`));
      await ui.contextMenu(await ordersTab());
      await ui.clickText('Close to the Right', '*[@role="menuitem"]');
      assert.deepEqual(await tabTitles(ui), ['Query - Local shop', 'orders']);

      await ui.contextMenu(await ordersTab());
      await ui.clickText('Close Others', '*[@role="menuitem"]');
      assert.deepEqual(await tabTitles(ui), ['orders']);

      await ui.contextMenu(await ordersTab());
      await ui.clickText('Close All', '*[@role="menuitem"]');
      assert.deepEqual(await tabTitles(ui), []);

      await (await rowButton(ui, 'Test MariaDB', 'Edit')).click();
      await ui.waitFor(`${dialog}[aria-label="Edit Connection"]`);
      await ui.fill('name', 'Old MariaDB', dialog);
      await ui.fill('group', '', dialog);
      await ui.clickText('Save Changes', 'button');
      await ui.driver.wait(
        () => savedRecords().some((r) => r.name === 'Old MariaDB' && r.group === undefined),
        10000,
        'the edit reaches connections.json',
      );
      assert.ok(!readFileSync(connectionsFile, 'utf8').includes(mariadb.password), 'an edit writes no password to the file');
      assert.equal((await ui.bridge('plugin:secrets|get', { id: mariadbId })).ok, true);

      await (await rowButton(ui, 'Old MariaDB', 'Remove')).click();
      // Asked first; the answer removes it.
      await ui.waitFor('[role="dialog"][aria-label="Remove connection"]');
      assert.equal(savedRecords().length, 3, 'nothing removed before the answer');
      await ui.clickText('Remove', '*[@role="dialog"]//button');
      await ui.driver.wait(() => savedRecords().length === 2, 10000, 'the removed connection leaves connections.json');
      const removed = await ui.bridge('plugin:secrets|get', { id: mariadbId });
      assert.deepEqual(removed, { ok: true, value: null });
      assert.deepEqual(await ui.texts('[data-connection-id] button > span > span.truncate'), ['Local shop', 'Test PG']);
    } catch (error) {
      screenshot('failed-second-start.png');
      throw error;
    } finally {
      await stop();
    }
  });
});

// A loopback port that was free a moment ago.
function unusedPort() {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// What the form will not hand to the core, each said in the form itself.
test('the form refuses a SQLite record without an absolute file and a port that is not a number', async () => {
  const refusalHome = makeHome();
  const { driver, stop } = await launch({ home: refusalHome });
  const ui = page(driver);
  const refusal = async (button, message) => {
    await (await ui.waitForText(button, 'button')).click();
    await ui.until(
      `return document.querySelector('${dialog} [data-testid="test-result"]')?.textContent === arguments[0]`,
      `the form says: ${message}`,
      message,
    );
    assert.equal(await (await ui.find(`${dialog} [data-testid="test-result"]`)).getAttribute('data-ok'), 'false');
  };
  try {
    await ui.waitForText('No connections');
    await ui.click('button[title="New Connection"]');
    await ui.waitFor(`${dialog}[aria-label="New Connection"]`);
    await ui.fill('name', 'Refused', dialog);
    // The region DynamoDB fills in must not pass for a file.
    await ui.click(`${dialog} [data-driver="dynamodb"]`);
    await ui.click(`${dialog} [data-driver="sqlite"]`);
    for (const button of ['Test Connection', 'Save Connection']) await refusal(button, 'Choose the SQLite database file');

    await ui.fill('filePath', 'shop.db', dialog);
    for (const button of ['Test Connection', 'Save Connection']) {
      await refusal(button, 'The database file path must be absolute (start with /)');
    }

    await ui.click(`${dialog} [data-driver="postgres"]`);
    await ui.fill('port', 'abc', dialog);
    for (const button of ['Test Connection', 'Save Connection']) await refusal(button, 'Port must be between 1 and 65535');

    // A port nobody listens on: the refusal itself, well before the 30 s a
    // connection may take to open (the wait below gives up after WAIT_MS).
    await ui.fill('host', '127.0.0.1', dialog);
    await ui.fill('port', String(await unusedPort()), dialog);
    await ui.clickText('Test Connection', 'button');
    await ui.until(
      `return /Connection refused/.test(document.querySelector('${dialog} [data-testid="test-result"]')?.textContent ?? '')`,
      'the test reports the refusal',
    );

    await ui.clickText('Cancel', 'button');
    await ui.waitForText('No connections');
    const file = join(refusalHome, '.local/share/app.ostrel.desktop/connections.json');
    assert.ok(!existsSync(file) || !readFileSync(file, 'utf8').includes('Refused'), 'nothing refused was saved');
  } catch (error) {
    screenshot('failed-form-refusals.png');
    throw error;
  } finally {
    await stop();
    rmSync(refusalHome, { recursive: true, force: true });
  }
});
