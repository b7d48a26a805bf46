// The table dialogs and the ER diagram on the real program, against SQLite,
// PostgreSQL and MariaDB: a table is created with a key, a UNIQUE column and
// a default, renamed, emptied, restructured (NOT NULL switched on a
// DECIMAL(10,2) and a VARCHAR(40) column, their precision and length checked
// with each server's own client) and dropped; the diagram of a schema with
// two foreign keys is drawn and its curves checked against its cards.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { launch, makeHome, screenshot, saveConnections } from './lib/app.mjs';
import { page, treeNode } from './lib/page.mjs';
import { mariadbLogin, pgLogin } from './lib/servers.mjs';

const unique = `dlg_${process.pid}`;
const pg = pgLogin();
const mariadb = mariadbLogin();
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-dialogs-'));
const sqliteFile = join(workDir, 'shop.db');

const clients = serverClients(sqliteFile);

// The three connections; `schema` is the tree's database node the tables live under.
const KINDS = [
  { driver: 'sqlite', name: 'Dialogs SQLite', schema: sqliteFile, record: { host: '', port: 0, username: '', password: '', filePath: sqliteFile } },
  { driver: 'postgres', name: 'Dialogs PG', schema: unique, record: { ...pg, database: 'postgres', sslMode: 'require' } },
  { driver: 'mariadb', name: 'Dialogs MariaDB', schema: unique, record: { ...mariadb, sslMode: 'required' } },
];

// A table with two foreign keys for the diagram: books to authors, reviews to books.
const erTables = (driver, prefix) => {
  const key = driver === 'mariadb' ? 'int PRIMARY KEY' : 'integer PRIMARY KEY';
  return [
    `CREATE TABLE ${prefix}authors (id ${key}, name varchar(40))`,
    `CREATE TABLE ${prefix}books (id ${key}, title varchar(40), author_id integer REFERENCES ${prefix}authors(id))`,
    `CREATE TABLE ${prefix}reviews (id ${key}, book_id integer REFERENCES ${prefix}books(id), stars integer)`,
  ];
};

// Where each server keeps a column's type, length, precision, scale and nullability.
const columnFacts = {
  sqlite: (table) =>
    clients
      .sqlite(`SELECT name, type, "notnull" FROM pragma_table_info('${table}') ORDER BY cid`)
      .split('\n')
      .map((line) => line.split('|')),
  postgres: (table) =>
    clients
      .postgres(
        `SELECT column_name, data_type, coalesce(character_maximum_length::text, ''), coalesce(numeric_precision::text, ''), coalesce(numeric_scale::text, ''), is_nullable FROM information_schema.columns WHERE table_schema = '${unique}' AND table_name = '${table}' ORDER BY ordinal_position`,
      )
      .split('\n')
      .map((line) => line.split('|')),
  mariadb: (table) =>
    clients
      .mariadb(
        `SELECT column_name, column_type, is_nullable, coalesce(column_default, '') FROM information_schema.columns WHERE table_schema = '${unique}' AND table_name = '${table}' ORDER BY ordinal_position`,
      )
      .split('\n')
      .map((line) => line.split('|')),
};

before(() => {
  clients.sqlite(erTables('sqlite', '').join(';\n') + ';');
  clients.postgres(`CREATE SCHEMA ${unique}; ${erTables('postgres', `${unique}.`).join('; ')};`);
  clients.mariadb(`CREATE DATABASE ${unique}; USE ${unique}; ${erTables('mariadb', '').join('; ')};`);
});

after(() => {
  try {
    clients.postgres(`DROP SCHEMA IF EXISTS ${unique} CASCADE`);
    clients.mariadb(`DROP DATABASE IF EXISTS ${unique}`);
  } catch (error) {
    console.error('cleanup:', error);
  }
  rmSync(workDir, { recursive: true, force: true });
});

const records = KINDS.map((kind) => ({ id: `dlg-${kind.driver}`, name: kind.name, driver: kind.driver, ...kind.record }));

const dialog = '[role="dialog"]';

const tableNames = (ui, id) => ui.texts(`[data-tree-connection="${id}"] [data-node="table"]`);

async function openConnection(ui, kind) {
  const row = await ui.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-connection-id][.//span[normalize-space(.)='${kind.name}']]`)),
    20000,
  );
  await row.findElement(By.css('button')).click();
  const id = await row.getAttribute('data-connection-id');
  await (await treeNode(ui, id, 'database', kind.schema)).click();
  await treeNode(ui, id, 'table', 'authors');
  return id;
}

async function menuEntry(ui, node, label) {
  await ui.contextMenu(node);
  await ui.clickText(label, '*[@role="menuitem"]');
}

async function openDialog(ui, node, entry, title) {
  await menuEntry(ui, node, entry);
  return ui.waitFor(`${dialog}[aria-label="${title}"]`);
}

// Counted in the page: a handle to an element going away can turn stale
// while the driver makes it.
const countOf = (ui, css) => ui.driver.executeScript('return document.querySelectorAll(arguments[0]).length', css);
// A dialog fades in, and an element still transparent reads as no text.
const shownText = async (ui, panel, css) => {
  const element = await panel.findElement(By.css(css));
  return ui.driver.wait(async () => (await element.getText()) || null, 5000, `${css} shown`);
};
const dialogGone = (ui) => ui.driver.wait(async () => (await countOf(ui, dialog)) === 0, 20000, 'the dialog closes');

// Replaces an input's text as a user would.
async function typeInto(input, text) {
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  if (text !== '') await input.sendKeys(text);
}

async function createItems(ui, id, kind) {
  const panel = await openDialog(ui, await treeNode(ui, id, 'database', kind.schema), 'Create table', 'Create Table');
  await typeInto(await panel.findElement(By.css('[name="table-name"]')), 'items');
  for (let i = 0; i < 2; i++) await ui.clickText('Add column', 'button');
  const rows = await panel.findElements(By.css('[data-column-row]'));
  const fill = async (row, name, type) => {
    await typeInto(await row.findElement(By.css('[name="column-name"]')), name);
    await typeInto(await row.findElement(By.css('input[list]')), type);
  };
  await fill(rows[1], 'code', 'VARCHAR(40)');
  await (await rows[1].findElement(By.css('button[title="Unique"]'))).click();
  await fill(rows[2], 'price', 'DECIMAL(10,2)');
  await (await rows[2].findElement(By.css('button[title="NOT NULL"]'))).click();
  await typeInto(await rows[2].findElement(By.css('[name="column-default"]')), '1.50');
  const preview = await shownText(ui, panel, '[data-testid="ddl-preview"]');
  assert.match(preview, /UNIQUE/, 'the preview shows the UNIQUE column');
  screenshot(`create-table-${kind.driver}.png`);
  await ui.clickText('Create Table', 'button');
  await dialogGone(ui);
  await treeNode(ui, id, 'table', 'items');
}

async function renameItems(ui, id) {
  const panel = await openDialog(ui, await treeNode(ui, id, 'table', 'items'), 'Rename table', 'Rename table');
  await typeInto(await panel.findElement(By.css('[name="new-table-name"]')), 'goods');
  await ui.clickText('Rename', 'button');
  await dialogGone(ui);
  await treeNode(ui, id, 'table', 'goods');
  assert.ok(!(await tableNames(ui, id)).includes('items'), 'the old name leaves the tree');
}

async function truncateGoods(ui, id, count) {
  assert.equal(count(), '2', 'two rows before emptying');
  const panel = await openDialog(ui, await treeNode(ui, id, 'table', 'goods'), 'Truncate table', 'Truncate table');
  const field = await panel.findElement(By.css('[name="confirm-name"]'));
  await field.sendKeys('Goods', Key.ENTER);
  // Another letter case does not confirm: Enter does nothing.
  assert.equal(await (await ui.waitForText('Truncate table', 'button')).isEnabled(), false);
  await typeInto(field, 'goods');
  await field.sendKeys(Key.ENTER);
  await dialogGone(ui);
  assert.equal(count(), '0', 'the rows are gone');
}

// NOT NULL switched on both columns (price was made nullable, code not).
async function switchNullability(ui, id, kind) {
  const panel = await openDialog(ui, await treeNode(ui, id, 'table', 'goods'), 'Edit structure', 'Edit table structure');
  for (const name of ['code', 'price']) {
    const row = await ui.driver.wait(until.elementLocated(By.css(`${dialog} tr[data-column="${name}"]`)), 20000);
    await (await row.findElement(By.css('[role="switch"]'))).click();
  }
  if (kind.driver === 'sqlite') {
    // SQLite cannot change NOT NULL in place: nothing to preview, and
    // applying does nothing.
    await ui.waitFor(`${dialog} [data-testid="preview-hint"]`);
    await ui.clickText('Apply changes', 'button');
    assert.equal(await countOf(ui, dialog), 1, 'the dialog stays open');
    await ui.clickText('Cancel', 'button');
    await (await ui.driver.wait(until.alertIsPresent(), 10000, 'Cancel asks before the switches are dropped')).accept();
    await dialogGone(ui);
    return;
  }
  if (kind.driver === 'postgres') await partialApply(ui, panel);
  const preview = await shownText(ui, panel, '[data-testid="sql-preview"]');
  if (kind.driver === 'mariadb') {
    assert.match(preview, /CHANGE COLUMN `code` `code` varchar\(40\)/, 'the length is restated');
    assert.match(preview, /CHANGE COLUMN `price` `price` decimal\(10,2\) NOT NULL DEFAULT 1\.50/, 'precision and default are restated');
  }
  screenshot(`edit-structure-${kind.driver}.png`);
  await ui.clickText('Apply changes', 'button');
  await dialogGone(ui);
}

// A column added beside the two switches; SET NOT NULL on price then fails
// on a NULL row. The first two statements stay applied, so the dialog reads
// the table again and offers only the one left; it goes through once the
// row is gone.
async function partialApply(ui, panel) {
  clients.postgres(`INSERT INTO ${unique}.goods (code, price) VALUES ('n', NULL)`);
  await ui.clickText('Add column', 'button');
  const rows = await panel.findElements(By.css('tr[data-column]'));
  await typeInto(await rows[rows.length - 1].findElement(By.css('[name="column-name"]')), 'note');
  await typeInto(await rows[rows.length - 1].findElement(By.css('input[list]')), 'TEXT');
  const preview = () => ui.driver.executeScript(`return (document.querySelector('${dialog} [data-testid="sql-preview"]')?.innerText ?? '').trim()`);
  assert.equal((await preview()).split('\n').length, 3, 'add, drop NOT NULL, set NOT NULL');
  await ui.clickText('Apply changes', 'button');
  const left = `ALTER TABLE "${unique}"."goods" ALTER COLUMN "price" SET NOT NULL;`;
  await ui.driver.wait(async () => (await preview()) === left, 20000, 'only the failed statement is left');
  const alert = await panel.findElement(By.css('[role="alert"]'));
  assert.match(await alert.getAttribute('title'), /null/i, 'the refusal shows');
  assert.equal(clients.postgres(`SELECT count(*) FROM information_schema.columns WHERE table_schema = '${unique}' AND table_name = 'goods' AND column_name = 'note'`), '1');
  clients.postgres(`DELETE FROM ${unique}.goods`);
}

const EXPECTED_AFTER_EDIT = {
  sqlite: [
    ['id', 'INTEGER', '0'],
    ['code', 'VARCHAR(40)', '1'],
    ['price', 'DECIMAL(10,2)', '0'],
  ],
  postgres: [
    ['id', 'integer', '', '32', '0', 'NO'],
    ['code', 'character varying', '40', '', '', 'YES'],
    ['price', 'numeric', '', '10', '2', 'NO'],
    ['note', 'text', '', '', '', 'YES'],
  ],
  mariadb: [
    ['id', 'int(11)', 'NO', ''],
    ['code', 'varchar(40)', 'YES', 'NULL'],
    ['price', 'decimal(10,2)', 'NO', '1.50'],
  ],
};

async function dropGoods(ui, id, exists) {
  const panel = await openDialog(ui, await treeNode(ui, id, 'table', 'goods'), 'Drop table', 'Drop table');
  const statement = await shownText(ui, panel, '[data-testid="statement"]');
  assert.match(statement, /^DROP TABLE .*goods.*;$/);
  await typeInto(await panel.findElement(By.css('[name="confirm-name"]')), 'goods');
  const buttons = await panel.findElements(By.xpath(`.//button[normalize-space(.)='Drop table']`));
  await buttons[buttons.length - 1].click();
  await dialogGone(ui);
  await ui.driver.wait(async () => !(await tableNames(ui, id)).includes('goods'), 20000, 'the dropped table leaves the tree');
  assert.equal(exists(), '0', 'the server no longer has the table');
}

// The curves of the diagram, each with the cards at its two ends.
const diagramGeometry = (ui) =>
  ui.driver.executeScript(`
    const place = (g) => g.getAttribute('transform').match(/translate\\(([-\\d.]+) ([-\\d.]+)\\)/).slice(1).map(Number);
    const cards = Object.fromEntries([...document.querySelectorAll('[data-er-card]')].map((g) => [g.dataset.erCard, place(g)]));
    // A curve is drawn in pieces: the first starts it, the last ends it.
    const numbers = (path) => path.getAttribute('d').match(/-?[\\d.]+/g).map(Number);
    const edges = [...document.querySelectorAll('[data-er-edge]')].map((g) => {
      const paths = [...g.querySelectorAll('path')];
      return { key: g.dataset.erEdge, from: numbers(paths[0]).slice(0, 2), to: numbers(paths[paths.length - 1]).slice(-2) };
    });
    // Drawn after every card: a curve passing a third table's card stays in sight.
    const cardNodes = [...document.querySelectorAll('[data-er-card]')];
    const firstEdge = document.querySelector('[data-er-edge]');
    const edgesAbove = !firstEdge || cardNodes.every((card) => card.compareDocumentPosition(firstEdge) & Node.DOCUMENT_POSITION_FOLLOWING);
    return { cards, edges, edgesAbove, count: document.querySelector('[data-testid="er-count"]')?.textContent ?? '' };
  `);

// With the connection gone from the core, the key listing fails: the
// diagram says why and still lays out the tree's tables.
async function diagramWithoutKeys(ui, id, kind) {
  assert.equal((await ui.bridge('disconnect', { connectionId: id })).ok, true);
  await menuEntry(ui, await treeNode(ui, id, 'database', kind.schema), 'ER diagram');
  const alert = await ui.waitFor('[data-er-diagram] [role="alert"]');
  assert.match(await alert.getText(), /Connection not found/);
  const { cards, edges, count } = await diagramGeometry(ui);
  assert.deepEqual([cards.authors, cards.books, cards.reviews], [[40, 40], [280, 40], [520, 40]]);
  assert.deepEqual([edges.length, count], [0, '']);
  await ui.click('[data-er-diagram] button[title="Close"]');
}

async function checkDiagram(ui, id, kind) {
  await menuEntry(ui, await treeNode(ui, id, 'database', kind.schema), 'ER diagram');
  await ui.waitFor('[data-testid="er-canvas"] [data-er-edge]');
  const { cards, edges, edgesAbove, count } = await diagramGeometry(ui);
  assert.deepEqual(edges.map((e) => e.key).sort(), ['books.author_id>authors.id', 'reviews.book_id>books.id']);
  assert.equal(edgesAbove, true, 'the curves are drawn above the cards');
  assert.equal(count, '2 relationships');
  // Cards in a row of four from (40, 40), sorted by name (SQLite's own
  // sequence table may follow). A curve runs between the facing edges of its
  // two cards, at its column's line or the header's fallback (the tree loads
  // columns meanwhile).
  assert.deepEqual([cards.authors, cards.books, cards.reviews], [[40, 40], [280, 40], [520, 40]]);
  for (const edge of edges) {
    const [source, target] = edge.key.split('>').map((end) => cards[end.split('.')[0]]);
    const ends = target[0] + 180 <= source[0] ? [source[0], target[0] + 180] : [source[0] + 180, target[0]];
    assert.deepEqual([edge.from[0], edge.to[0]], ends, `${edge.key} runs between the facing edges`);
    assert.ok(edge.from[1] > source[1] + 28 && edge.to[1] > target[1] + 28, `${edge.key} runs between column lines`);
  }
  screenshot(`er-diagram-${kind.driver}.png`);
  await ui.click('[data-er-diagram] button[title="Close"]');
  await ui.driver.wait(async () => (await countOf(ui, '[data-er-diagram]')) === 0, 10000, 'the diagram closes');
}

const countRows = {
  sqlite: () => clients.sqlite('SELECT count(*) FROM goods'),
  postgres: () => clients.postgres(`SELECT count(*) FROM ${unique}.goods`),
  mariadb: () => clients.mariadb(`SELECT count(*) FROM ${unique}.goods`),
};
const insertTwo = {
  sqlite: () => clients.sqlite("INSERT INTO goods (code, price) VALUES ('a', 1), ('b', NULL)"),
  postgres: () => clients.postgres(`INSERT INTO ${unique}.goods (code, price) VALUES ('a', 1), ('b', NULL)`),
  mariadb: () => clients.mariadb(`INSERT INTO ${unique}.goods (code, price) VALUES ('a', 1), ('b', NULL)`),
};
const goodsExists = {
  sqlite: () => clients.sqlite("SELECT count(*) FROM sqlite_master WHERE name = 'goods'"),
  postgres: () => clients.postgres(`SELECT count(*) FROM information_schema.tables WHERE table_schema = '${unique}' AND table_name = 'goods'`),
  mariadb: () => clients.mariadb(`SELECT count(*) FROM information_schema.tables WHERE table_schema = '${unique}' AND table_name = 'goods'`),
};

test('a table is created, renamed, emptied, restructured and dropped, and the ER diagram drawn, on three servers', async (t) => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    for (const kind of KINDS) {
      await t.test(kind.driver, async () => {
        try {
          const id = await openConnection(ui, kind);
          await createItems(ui, id, kind);
          const created = columnFacts[kind.driver]('items');
          assert.deepEqual(created.map((c) => c[0]), ['id', 'code', 'price']);
          await renameItems(ui, id);
          insertTwo[kind.driver]();
          // The UNIQUE constraint is there: a second 'a' is refused.
          assert.throws(() => insertTwo[kind.driver](), /unique|duplicate/i);
          await truncateGoods(ui, id, countRows[kind.driver]);
          await switchNullability(ui, id, kind);
          assert.deepEqual(columnFacts[kind.driver]('goods'), EXPECTED_AFTER_EDIT[kind.driver]);
          await dropGoods(ui, id, goodsExists[kind.driver]);
          await checkDiagram(ui, id, kind);
          if (kind.driver === 'sqlite') await diagramWithoutKeys(ui, id, kind);
        } catch (error) {
          screenshot(`failed-dialogs-${kind.driver}.png`);
          throw error;
        }
      });
    }
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

// The panel of a dialog is opaque in every theme: its fields look the same
// with the grid's rows behind them as with nothing behind. The shell draws
// without hardware acceleration, where a backdrop blur is never drawn.
async function panelHidesWhatIsBehind(ui, panel) {
  const field = await panel.findElement(By.css('[name="column-default"]'));
  await ui.driver.executeScript('document.activeElement?.blur()');
  const THEMES = [null, 'blue', 'emerald', 'rose', 'amber', 'midnight'];
  const grid = '[data-testid="results-grid"]';
  for (const theme of THEMES) {
    await ui.driver.executeScript(
      'arguments[0] === null ? document.documentElement.removeAttribute("data-theme") : document.documentElement.setAttribute("data-theme", arguments[0])',
      theme,
    );
    // The field as drawn once the drawing has settled: on a loaded machine a
    // frame or two can still show the look before the change.
    const look = async (gridShown) => {
      await ui.driver.executeScript(`document.querySelector('${grid}').style.visibility = arguments[0] ? '' : 'hidden'`, gridShown);
      let last = null;
      for (let tries = 0; tries < 10; tries += 1) {
        await ui.driver.executeScript('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))');
        const shot = await field.takeScreenshot();
        if (shot === last) return shot;
        last = shot;
      }
      return last;
    };
    const withGrid = await look(true);
    const withoutGrid = await look(false);
    await look(true);
    screenshot(`edit-structure-theme-${theme ?? 'dark'}.png`);
    assert.ok(withGrid === withoutGrid, `${theme ?? 'dark'}: the grid's text shows through the dialog's field`);
  }
  await ui.driver.executeScript('document.documentElement.removeAttribute("data-theme")');
}

// MariaDB states a JSON column with CHECK (json_valid(`meta`)): a rename in
// Edit Structure restates it under the new name, and the server takes it.
test('MariaDB: Edit Structure renames a JSON column, over an opaque panel in every theme', async () => {
  clients.mariadb(`CREATE TABLE ${unique}.docs (id int PRIMARY KEY, meta JSON); INSERT INTO ${unique}.docs VALUES ${Array.from({ length: 40 }, (_, i) => `(${i + 1}, '{"n": ${i + 1}, "text": "row text to read through ${i + 1}"}')`).join(', ')}`);
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  const kind = KINDS.find((entry) => entry.driver === 'mariadb');
  try {
    const id = await openConnection(ui, kind);
    const table = await treeNode(ui, id, 'table', 'docs');
    await table.click();
    await ui.waitFor('[data-testid="results-grid"] tbody tr[data-index]');
    const panel = await openDialog(ui, table, 'Edit structure', 'Edit table structure');
    const row = await ui.driver.wait(until.elementLocated(By.css(`${dialog} tr[data-column="meta"]`)), 20000);
    await panelHidesWhatIsBehind(ui, panel);
    await typeInto(await row.findElement(By.css('[name="column-name"]')), 'info');
    const preview = await shownText(ui, panel, '[data-testid="sql-preview"]');
    assert.match(preview, /CHANGE COLUMN `meta` `info` .*CHECK \(json_valid\(`info`\)\)/);
    await ui.clickText('Apply changes', 'button');
    await dialogGone(ui);
    assert.equal(
      clients.mariadb(`SELECT column_name FROM information_schema.columns WHERE table_schema = '${unique}' AND table_name = 'docs' ORDER BY ordinal_position`),
      'id\ninfo',
    );
    assert.match(clients.mariadb(`SHOW CREATE TABLE ${unique}.docs`), /json_valid\(`info`\)/);
    assert.equal(clients.mariadb(`SELECT JSON_VALUE(info, '$.n') FROM ${unique}.docs WHERE id = 7`), '7');
  } catch (error) {
    screenshot('dialogs-json-rename-failed.png');
    throw error;
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

// Names the core would refuse once the table is opened are refused by the
// dialogs themselves, in the core's words, and nothing is sent.
test('MariaDB: create, rename and edit structure refuse names the core cannot open', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  const kind = KINDS.find((entry) => entry.driver === 'mariadb');
  const tables = () => clients.mariadb(`SELECT table_name FROM information_schema.tables WHERE table_schema = '${unique}' ORDER BY table_name`);
  const refusal = (ui) => ui.until(`return document.querySelector('${dialog} [role="alert"]')?.textContent.trim()`, 'the refusal');
  try {
    const id = await openConnection(ui, kind);
    const before = tables();

    let panel = await openDialog(ui, await treeNode(ui, id, 'database', kind.schema), 'Create table', 'Create Table');
    await typeInto(await panel.findElement(By.css('[name="table-name"]')), 'Tabela ção `x` ');
    await ui.clickText('Create Table', 'button');
    assert.equal(await refusal(ui), 'Invalid input: table name contains illegal character \'`\': "Tabela ção `x`"');
    // A table name of letters of any script and spaces is taken as it is.
    await typeInto(await panel.findElement(By.css('[name="table-name"]')), 'Tabela ção');
    await typeInto(await panel.findElement(By.css('[name="column-name"]')), 'id.x');
    await ui.clickText('Create Table', 'button');
    await ui.until(`return document.querySelector('${dialog} [role="alert"]')?.textContent.includes("'.'")`, 'the column refusal');
    assert.equal(await refusal(ui), 'Invalid input: column name contains illegal character \'.\': "id.x"');
    await ui.clickText('Cancel', 'button');
    await dialogGone(ui);

    panel = await openDialog(ui, await treeNode(ui, id, 'table', 'authors'), 'Rename table', 'Rename table');
    await typeInto(await panel.findElement(By.css('[name="new-table-name"]')), 'writers;');
    await ui.clickText('Rename', 'button');
    assert.equal(await refusal(ui), 'Invalid input: table name contains illegal character \';\': "writers;"');
    await ui.clickText('Cancel', 'button');
    await dialogGone(ui);

    panel = await openDialog(ui, await treeNode(ui, id, 'table', 'authors'), 'Edit structure', 'Edit table structure');
    await ui.clickText('Add column', 'button');
    const name = await ui.driver.wait(async () => {
      const inputs = await panel.findElements(By.css('input[placeholder="column_name"]'));
      return inputs.length > 0 ? inputs[inputs.length - 1] : null;
    }, 5000);
    await typeInto(name, 'note`s');
    await ui.clickText('Apply changes', 'button');
    assert.equal(await refusal(ui), 'Invalid input: column name contains illegal character \'`\': "note`s"');
    screenshot('dialogs-refused-name.png');
    await ui.clickText('Cancel', 'button');
    await (await ui.driver.wait(until.alertIsPresent(), 10000, 'Cancel asks before the added column is dropped')).accept();
    await dialogGone(ui);

    assert.equal(tables(), before, 'no table was created or renamed');
    assert.doesNotMatch(clients.mariadb(`SHOW COLUMNS FROM \`${unique}\`.authors`), /note/);
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
