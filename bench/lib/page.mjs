// What the page benchmarks share: the WebDriver client, a saved SQLite
// connection in a throw-away home, the grid's measurements table, a query tab
// from a table's menu and the web process's memory.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

// The WebDriver client is the end-to-end suite's (tests/e2e/node_modules).
export const { By, Key, until } = createRequire(resolve(import.meta.dirname, '../../tests/e2e/package.json'))('selenium-webdriver');

// connections.json of `home` with one SQLite connection to `file`.
export function saveSqliteConnection(home, { id, file, database = '' }) {
  const dir = join(home, '.local/share', 'app.ostrel.desktop');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const record = { id, name: 'bench', driver: 'sqlite', host: '', port: 0, username: '', database, filePath: file };
  writeFileSync(join(dir, 'connections.json'), JSON.stringify({ saved_connections: [record] }), { mode: 0o600 });
}

// `rows` rows x 10 columns, one of them integers past 2^53 so that a reply
// takes the exact-number road.
export function buildMeasurements(path, rows, notePrefix = 'note for row ') {
  execFileSync('sqlite3', [path], {
    input: `PRAGMA journal_mode=OFF;
CREATE TABLE measurements (id INTEGER PRIMARY KEY, name TEXT, email TEXT, qty INTEGER, price REAL,
  serial INTEGER, created TEXT, flag INTEGER, note TEXT, code TEXT);
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < ${rows})
INSERT INTO measurements SELECT x, 'name ' || x, 'user' || x || '@example.com', x % 1000, x * 1.25,
  9007199254740993 + x, '2024-01-01 12:00:' || (x % 60), x % 2, '${notePrefix}' || x, printf('C%08d', x) FROM n;
`,
  });
}

// Connects the saved connection, opens its database and chooses "New query"
// from the first table's menu.
export async function openQueryTab(driver, connectionId) {
  await (await driver.wait(until.elementLocated(By.css(`[data-connection-id="${connectionId}"] button`)), 20000)).click();
  await (await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="database"]')), 20000)).click();
  await newQueryFromTable(driver);
}

// Chooses "New query" from the menu of the first table the tree shows.
export async function newQueryFromTable(driver) {
  const table = await driver.wait(until.elementLocated(By.css('[data-tree-connection] [data-node="table"]')), 20000);
  await driver.executeScript(
    `const box = arguments[0].getBoundingClientRect();
     arguments[0].dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
       clientX: box.left + 10, clientY: box.top + 5 }));`,
    table,
  );
  await (await driver.wait(until.elementLocated(By.xpath('//*[@role="menuitem"][normalize-space(.)="New query"]')), 5000)).click();
}

// The web process of the program started with `home` (it inherits HOME).
export function webProcessOf(home) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // The kernel keeps 15 characters of the name.
      if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProc')) continue;
      if (readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) return Number(entry);
    } catch {
      // gone or not ours
    }
  }
  throw new Error('no web process found');
}

export const residentKiB = (pid) => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
