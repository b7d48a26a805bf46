// A SQL Server connection made in the form against the scripted TDS server
// (its demo database bench and the statements of tests/servers/tds/window.json):
// tested and saved with its password kept out of connections.json, the tree
// browsed, a page of items opened, one name edited in the grid and applied,
// and one query run in the query tab. The server answers from its script, so
// what the window wrote is read back from the server's record of what it
// received: the statement and its typed parameters.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { after, test } from 'node:test';
import { launch, makeHome, savedConnectionsText, screenshot } from './lib/app.mjs';
import { tdsReceived } from './lib/clients.mjs';
import { applyChanges, gridColumns, openTable, page, pendingSummary, rowCell, rowCellText, runInQueryTab, saveConnectionFromForm, typeInCell, untilGridRows } from './lib/page.mjs';
import { sqlserverLogin } from './lib/servers.mjs';

const sqlserver = sqlserverLogin();
const home = makeHome();
const ID = 0;
const NAME = 1;

after(() => rmSync(home, { recursive: true, force: true }));

// Calls of sp_executesql and batches received since `from` entries of the record.
const statementsSince = (from) =>
  tdsReceived()
    .slice(from)
    .filter((entry) => entry.kind === 'rpc' || entry.kind === 'batch');

test('a SQL Server connection is made in the form, browsed, a name edited and a query run', async () => {
  // The server's certificate is verified, against the test servers' CA.
  const { driver, stop } = await launch({ home, env: { SSL_CERT_FILE: sqlserver.ca } });
  const ui = page(driver);
  try {
    await ui.waitForText('No connections');
    const id = await saveConnectionFromForm(ui, {
      driver: 'sqlserver',
      name: 'Local SQL Server',
      fields: [
        ['host', sqlserver.host],
        ['port', sqlserver.port],
        ['username', sqlserver.username],
        ['password', sqlserver.password],
        ['database', 'bench'],
      ],
    });
    assert.ok(!(await savedConnectionsText(driver, home, 'Local SQL Server')).includes(sqlserver.password), 'no password in connections.json');

    await openTable(ui, id, 'bench', 'items');
    assert.deepEqual(await gridColumns(ui), ['id', 'name', 'price', 'created', 'active']);
    assert.equal(await rowCellText(ui, '2', NAME, ID), 'item 2');
    assert.equal(await rowCellText(ui, '2', 2, ID), '6.02');
    screenshot('sqlserver-items.png');

    const start = tdsReceived().length;
    const edited = "item 2 'renamed' ü";
    await typeInCell(ui, await rowCell(ui, '2', NAME, ID), edited);
    await ui.until(`return document.querySelector('[data-testid="pending-changes"] [data-pending-summary]')?.textContent === "1 edit"`, 'one pending edit');
    await applyChanges(ui);
    assert.equal(await pendingSummary(ui), '');
    const updates = statementsSince(start).filter((entry) => entry.sql.startsWith('UPDATE'));
    assert.deepEqual(
      updates.map(({ kind, sql, declared, params, database }) => ({ kind, sql, declared, params, database })),
      [
        {
          kind: 'rpc',
          sql: 'UPDATE [bench].[dbo].[items] SET [name] = @P1 WHERE [id] = @P2',
          declared: '@P1 nvarchar(4000),@P2 bigint',
          params: [
            { name: '@P1', type: 'nvarchar', value: edited },
            { name: '@P2', type: 'bigint', value: 2 },
          ],
          database: 'bench',
        },
      ],
      'one UPDATE with the text and the key as typed parameters',
    );
    assert.deepEqual(
      tdsReceived().slice(start).filter((entry) => entry.kind === 'unmatched').map((entry) => entry.sql),
      [],
      'every statement of the window is one the script knows',
    );

    const query = 'SELECT TOP 2 id, name, price FROM items ORDER BY price DESC';
    const beforeQuery = tdsReceived().length;
    await runInQueryTab(ui, 'Local SQL Server', 'bench', query);
    await untilGridRows(ui, [['100', 'item 100', '300.00'], ['99', 'item 99', '297.99']], 'the rows of the query');
    assert.deepEqual(await gridColumns(ui), ['id', 'name', 'price']);
    assert.ok(
      statementsSince(beforeQuery).some((entry) => entry.sql === query && entry.database === 'bench'),
      'the query ran on bench',
    );
    screenshot('sqlserver-query.png');
  } catch (error) {
    screenshot('failed-sqlserver.png');
    throw error;
  } finally {
    await stop();
  }
});
