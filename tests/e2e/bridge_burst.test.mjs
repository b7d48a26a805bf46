// A burst of a few thousand cheap bridge calls made by the page at once, on
// two SQLite connections, mixed with calls the shell answers itself: every
// reply reaches the page, each answers its own call, the page goes on
// working while they arrive (a saved connection is opened and browsed
// through the form's own calls) and the window is alive after.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { launch, makeHome, saveConnections } from './lib/app.mjs';
import { seed } from './lib/seed.mjs';
import { sqliteRecord } from './lib/servers.mjs';
import { page, treeNode } from './lib/page.mjs';

const CALLS = 4000;
const workDir = mkdtempSync(join(tmpdir(), 'ostrel-e2e-burst-'));
const files = [join(workDir, 'first.db'), join(workDir, 'second.db')];

before(() =>
  seed(files.map((file, index) => [sqliteRecord(file), [`CREATE TABLE burst_${index} (id INTEGER PRIMARY KEY)`]])),
);
after(() => rmSync(workDir, { recursive: true, force: true }));

// Runs in the page: connects both files, then makes every call at once and
// keeps the outcome in window.__burst. Each call's expected answer is known
// from its number, so a reply handed to the wrong call shows.
const startBurst = `
  const [files, calls] = arguments;
  const post = (cmd, args) =>
    window.__ostrelBridge.call(JSON.stringify({ cmd, args })).then(JSON.parse);
  const burst = (window.__burst = { received: 0, wrong: [], queriesAnswered: 0, done: false, failed: null });
  (async () => {
    const ids = [];
    for (const [index, filePath] of files.entries()) {
      const config = { id: 'burst-' + index, name: 'burst ' + index, driver: 'sqlite', host: '', port: 0,
                       username: '', password: '', filePath };
      const connected = await post('connect', { config });
      if (!connected.ok) throw new Error(connected.error);
      ids.push(connected.value);
    }
    const call = (n) => {
      const on = n % 2;
      const connectionId = ids[on];
      switch (n % 4) {
        // Free queries may hold only a share of the workers (256) and one
        // past it is refused, so a sixteenth of the burst is free queries.
        // At most four of them run at once on one connection: the others
        // are refused at once, which is their own call's reply.
        case 0: return n % 16 === 0
          ? [post('execute_query', { connectionId, query: 'SELECT ' + n + ' AS n' }),
             (r) => {
               if (!r.ok) return r.error.includes('at most 4 run at once');
               burst.queriesAnswered += 1;
               return r.value.rows[0][0] === n;
             }]
          : [post('list_databases', { connectionId }), (r) => r.ok && Array.isArray(r.value)];
        case 1: return [post('ping_connection', { connectionId }), (r) => r.ok && Number.isInteger(r.value)];
        case 2: return [post('list_tables', { connectionId, database: files[on] }),
                        (r) => r.ok && JSON.stringify(r.value).includes('burst_' + on)];
        default: return [post('plugin:window|is_maximized'), (r) => r.ok && r.value === false];
      }
    };
    await Promise.all(Array.from({ length: calls }, (_, n) => {
      const [reply, right] = call(n);
      return reply.then((r) => {
        burst.received += 1;
        if (!right(r)) burst.wrong.push([n, r]);
      });
    }));
  })().then(() => { burst.done = true; }, (error) => { burst.failed = String(error); burst.done = true; });
`;

test('thousands of concurrent bridge calls on two connections are all answered', async () => {
  const home = makeHome();
  saveConnections(home, [{ id: 'burst-saved', name: 'Burst file', ...sqliteRecord(files[0]) }]);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await ui.waitForText('Burst file');
    await driver.executeScript(startBurst, files, CALLS);

    // The page keeps working while the replies arrive.
    const row = await driver.findElement(By.xpath(`//*[@data-connection-id][.//span[normalize-space(.)='Burst file']]`));
    await row.findElement(By.css('button')).click();
    await ui.waitForText('Query - Burst file', '*[@role="tab"]//span');
    await (await treeNode(ui, 'burst-saved', 'database', files[0])).click();
    await treeNode(ui, 'burst-saved', 'table', 'burst_0');

    const burst = await driver.wait(
      async () => {
        const state = await driver.executeScript('return window.__burst');
        return state.done && state;
      },
      120000,
      'every reply of the burst',
    );
    assert.equal(burst.failed, null);
    assert.equal(burst.received, CALLS);
    assert.deepEqual(burst.wrong, []);
    assert.ok(burst.queriesAnswered > 0, 'some of the free queries ran');

    // The window is alive and still answers.
    assert.deepEqual(await ui.bridge('is_packaged_msix'), { ok: true, value: false });
    await driver.wait(until.elementLocated(By.css('[data-ostrel-drag-region]')), 5000);
  } finally {
    await stop();
  }
});
