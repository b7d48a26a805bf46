// Exports longer than one bridge request in the real window: a SQLite page
// whose CSV and JSON texts take several pieces is written byte for byte, with
// no temporary file left beside it; and the bridge's pair of a request and its
// content keeps every character of the content, NUL included. A PostgreSQL
// page of NULLs and empty texts is exported as psql's own CSV writes it.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { launch, makeHome, saveConnections } from './lib/app.mjs';
import { pgLogin, pgRecord, sqliteRecord } from './lib/servers.mjs';
import { openTable, page } from './lib/page.mjs';

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-export-'));
const outDir = join(workDir, 'out');
mkdirSync(outDir);
const sqliteFile = join(workDir, 'export.db');
const dialogAnswers = join(workDir, 'dialog-answers.txt');
const ROWS = 100;
const REPEATS = 2500;

// About 25,000 characters a row: each CSV and JSON text is a few megabytes,
// full of what both must quote or escape, and of characters beyond ASCII.
const PATTERN = 'é,"q"\n😀 ';
const body = (i) => `row ${i}: ${PATTERN.repeat(REPEATS)}`;
execFileSync('sqlite3', [sqliteFile], {
  input: `CREATE TABLE wide (id INTEGER PRIMARY KEY, body TEXT);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${ROWS})
INSERT INTO wide SELECT x, 'row ' || x || ': ' || replace(hex(zeroblob(${REPEATS})), '00', 'é,"q"' || char(10) || '😀 ') FROM n;
`,
});

after(() => rmSync(workDir, { recursive: true, force: true }));

const ids = Array.from({ length: ROWS }, (_, index) => index + 1);
const expectedCsv = ['id,body', ...ids.map((i) => `${i},"${body(i).replace(/"/g, '""')}"`)].join('\r\n');
const expectedJson = `[\n${ids.map((i) => `  {\n    "id": ${i},\n    "body": ${JSON.stringify(body(i))}\n  }`).join(',\n')}\n]`;

const records = [{ id: 'ex-sqlite', name: 'Export file', ...sqliteRecord(sqliteFile) }];

async function openWideTable(ui) {
  const row = await ui.driver.wait(until.elementLocated(By.css('[data-connection-id="ex-sqlite"]')), 20000);
  await row.findElement(By.css('button')).click();
  await ui.click('[data-tree-connection] [data-node="database"]');
  await ui.click('[data-tree-connection] [data-node="table"]');
  await ui.until(
    `return document.querySelector('[data-result-count]')?.firstChild?.textContent === arguments[0]`,
    'the page of 100 rows',
    `${ROWS} rows`,
  );
}

// The file is there beforehand: the export replaces it whole.
async function exportTo(ui, entry, path) {
  writeFileSync(path, 'old');
  writeFileSync(dialogAnswers, `${path}\n`);
  await (await ui.find('button[title="Export results"]')).click();
  await ui.clickText(entry, 'button');
  await ui.driver.wait(() => readFileSync(path, 'utf8') !== 'old', 20000, `${path} written`);
  return readFileSync(path, 'utf8');
}

// Posts one message the way the page's bridge does and returns the reply.
const post = (ui, message) =>
  ui.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__ostrelBridge.call(arguments[0]).then(done, (error) => done('rejected: ' + error));`,
    message,
  );

test('SQLite: CSV and JSON texts of several pieces are written whole, byte for byte', async () => {
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home, env: { OSTREL_TEST_DIALOG_ANSWERS: dialogAnswers } });
  const ui = page(driver);
  try {
    assert.ok(expectedCsv.length > 2 * (1 << 20) && expectedJson.length > 2 * (1 << 20), 'texts of three pieces or more');
    await openWideTable(ui);
    const csvPath = join(outDir, 'wide.csv');
    const jsonPath = join(outDir, 'wide.json');
    assert.equal(await exportTo(ui, 'Export as CSV', csvPath), expectedCsv);
    assert.equal(await exportTo(ui, 'Export as JSON', jsonPath), expectedJson);
    assert.deepEqual(readdirSync(outDir).sort(), ['wide.csv', 'wide.json']);

    const nulPath = join(outDir, 'nul.txt');
    const request = (args) => JSON.stringify({ cmd: 'write_file', args });
    assert.equal(await post(ui, [request({ path: nulPath }), 'a\u0000bé']), '{"ok":true,"value":null}');
    assert.deepEqual(readFileSync(nulPath), Buffer.from('a\u0000bé', 'utf8'));
    const refused = '{"ok":false,"error":"The bridge message is not a command"}';
    assert.equal(await post(ui, [request({ path: nulPath, content: 'twice' }), 'x']), refused);
    assert.equal(await post(ui, [request({ path: nulPath }), 'x', 'y']), refused);
    assert.deepEqual(readFileSync(nulPath), Buffer.from('a\u0000bé', 'utf8'));
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});

// psql on the test server; its `\copy ... csv` is the CSV to match.
function psql(sql) {
  const pg = pgLogin();
  const login = `host=${pg.host} port=${pg.port} user=${pg.username} dbname=postgres sslmode=require`;
  return execFileSync('psql', [login, '-X', '-q', '-v', 'ON_ERROR_STOP=1', '-c', sql], { encoding: 'utf8', env: { ...process.env, PGPASSWORD: pg.password } });
}

// The records of a CSV text: psql ends them with LF, the export with CR LF;
// a line end inside quotes belongs to its field.
function csvRecords(text, lineEnd) {
  const records = [];
  let start = 0;
  let quoted = false;
  for (let at = 0; at < text.length; at++) {
    if (text[at] === '"') quoted = !quoted;
    else if (!quoted && text.startsWith(lineEnd, at)) {
      records.push(text.slice(start, at));
      start = at + lineEnd.length;
      at += lineEnd.length - 1;
    }
  }
  if (start < text.length) records.push(text.slice(start));
  return records;
}

test('PostgreSQL: CSV keeps NULL and the empty text apart, as psql writes them', async () => {
  const schema = `ostrel_export_${process.pid}`;
  const table = `${schema}.blanks`;
  psql(
    `CREATE SCHEMA ${schema}; CREATE TABLE ${table} (id integer PRIMARY KEY, a text, b varchar(10), c text);` +
      `INSERT INTO ${table} VALUES (1, NULL, '', 'x'), (2, '', NULL, 'a,"b"'), (3, ' ', '', NULL), (4, NULL, NULL, NULL),` +
      ` (5, '', '', ''), (6, E'two\nlines', '""', 'end')`,
  );
  const home = makeHome();
  saveConnections(home, [{ id: 'ex-pg', name: 'Export PG', ...pgRecord() }]);
  const { driver, stop } = await launch({ home, env: { OSTREL_TEST_DIALOG_ANSWERS: dialogAnswers } });
  const ui = page(driver);
  try {
    await openTable(ui, 'ex-pg', schema, 'blanks');
    const exported = await exportTo(ui, 'Export as CSV', join(outDir, 'blanks.csv'));
    const expected = psql(`\\copy (SELECT * FROM ${table} ORDER BY id) TO STDOUT WITH (FORMAT csv, HEADER)`);
    assert.ok(expected.endsWith('\n'));
    assert.deepEqual(csvRecords(exported, '\r\n'), csvRecords(expected, '\n'));
    assert.ok(exported.includes('\r\n4,,,\r\n5,"","",""\r\n'), exported);
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
    psql(`DROP SCHEMA IF EXISTS ${schema} CASCADE`);
  }
});

// An export wrote the page shown of a table larger than a page, and said
// "100 rows" only: the menu and the finished message say which rows it holds.
test('SQLite: the export of a table larger than a page says it writes the page shown, and which rows', async () => {
  execFileSync('sqlite3', [sqliteFile], {
    input: `CREATE TABLE many (id INTEGER PRIMARY KEY, name TEXT);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 150) INSERT INTO many SELECT x, 'n' || x FROM n;`,
  });
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home, env: { OSTREL_TEST_DIALOG_ANSWERS: dialogAnswers } });
  const ui = page(driver);
  try {
    await openTable(ui, 'ex-sqlite', sqliteFile, 'many');
    await ui.click('button[title="Next page"]');
    await ui.until(`return document.querySelector('[data-result-count]')?.firstChild?.textContent === '50 rows'`, 'the second page');
    const path = join(outDir, 'many.csv');
    await (await ui.find('button[title="Export results"]')).click();
    assert.equal(await (await ui.waitFor('[role="menu"] [data-export-scope]')).getText(), 'Exports this page only: rows 101-150');
    await (await ui.find('button[title="Export results"]')).click();
    const text = await exportTo(ui, 'Export as CSV', path);
    assert.deepEqual(text.split('\r\n').slice(0, 2), ['id,name', '101,n101']);
    assert.equal(text.split('\r\n').length, 51);
    const done = await ui.waitFor('[data-testid="export-done"]');
    await driver.wait(async () => (await done.getText()) !== '', 5000, 'the finished message');
    assert.equal(await done.getText(), `Exported this page only: rows 101-150, to ${path}`);
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
