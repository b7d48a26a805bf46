// The object tree by keyboard alone in the real window: Tab reaches the
// tree's one focusable row, the arrow keys expand a database and move to a
// table, and Enter opens that table's tab as a click does.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { Key } from 'selenium-webdriver';
import { serverClients } from './lib/clients.mjs';
import { launch, makeHome, saveConnections } from './lib/app.mjs';
import { GRID, page } from './lib/page.mjs';
import { sqliteRecord } from './lib/servers.mjs';

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-tree-keys-'));
const sqliteFile = join(workDir, 'keys.db');
serverClients(sqliteFile).sqlite(
  "CREATE TABLE a_first (id INTEGER PRIMARY KEY); CREATE TABLE b_second (id INTEGER PRIMARY KEY, name TEXT); INSERT INTO b_second VALUES (1, 'by keys');",
);

after(() => rmSync(workDir, { recursive: true, force: true }));

const focused = (ui) =>
  ui.driver.executeScript(
    'const e = document.activeElement; return { role: e?.getAttribute("role") ?? null, node: e?.dataset.node ?? null, text: e?.textContent.trim() ?? "" }',
  );
const press = (ui, key) => ui.driver.switchTo().activeElement().sendKeys(key);

async function untilFocused(ui, node, text) {
  let last;
  await ui.driver
    .wait(async () => {
      last = await focused(ui);
      return last.node === node && last.text === text;
    }, 10000)
    .catch(() => assert.fail(`the focus on ${node} ${text}, not ${JSON.stringify(last)}`));
}

test('a table is opened from the tree by keyboard alone', async () => {
  const home = makeHome();
  saveConnections(home, [{ id: 'keys', name: 'Keys', ...sqliteRecord(sqliteFile) }]);
  const program = await launch({ home });
  try {
    const ui = page(program.driver);
    await ui.waitFor('[data-connection-id="keys"] button');
    // The connection list's own button, with Enter.
    await ui.driver.executeScript('document.querySelector(\'[data-connection-id="keys"] button\').focus()');
    await press(ui, Key.ENTER);
    await ui.waitFor('[data-tree-connection="keys"] [data-node="database"]');
    // The new query tab's editor takes the focus once it is drawn (and keeps
    // Tab for itself); the user goes on from the tree's search box.
    await ui.until(`return document.activeElement?.closest('.monaco-editor')`, "the query tab's editor focused");
    await ui.driver.executeScript('document.querySelector(\'input[placeholder="Search tables & columns…"]\').focus()');

    const passed = [];
    for (let step = 0; step < 20 && (await focused(ui)).role !== 'treeitem'; step++) {
      passed.push(await ui.driver.executeScript('const e = document.activeElement; return e.tagName + " " + (e.getAttribute("title") ?? e.getAttribute("aria-label") ?? e.textContent.trim().slice(0, 20))'));
      await press(ui, Key.TAB);
    }
    assert.deepEqual(await focused(ui), { role: 'treeitem', node: 'database', text: sqliteFile }, `Tab reached the database row, past ${passed.join(', ')}`);

    await press(ui, Key.ARROW_RIGHT);
    await ui.waitFor('[data-tree-connection="keys"] [data-node="table"]');
    await press(ui, Key.ARROW_DOWN);
    await untilFocused(ui, 'table', 'a_first');
    await press(ui, Key.ARROW_DOWN);
    await untilFocused(ui, 'table', 'b_second');
    await press(ui, Key.ENTER);
    await ui.until(
      `return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() === 'b_second'
        && document.querySelector('${GRID} tbody tr[data-index]')?.textContent.includes('by keys')`,
      'the tab of b_second with its row',
    );

    // Left goes back to the database, and Left again folds it.
    await ui.driver.executeScript(`document.querySelector('[data-tree-connection="keys"] [data-node="table"][tabindex="0"]').focus()`);
    await press(ui, Key.ARROW_LEFT);
    await untilFocused(ui, 'database', sqliteFile);
    await press(ui, Key.ARROW_LEFT);
    await ui.until(`return document.querySelectorAll('[data-tree-connection="keys"] [data-node="table"]').length === 0`, 'the database folded');
  } finally {
    await program.stop();
    rmSync(home, { recursive: true, force: true });
  }
});
