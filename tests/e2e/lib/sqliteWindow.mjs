// A SQLite file made for one test file, read back with sqlite3, and the
// window opened on a saved connection to it in a throw-away home.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, makeHome, saveConnections } from './app.mjs';
import { page } from './page.mjs';
import { sqliteRecord } from './servers.mjs';

export function sqliteWindow(name) {
  const workDir = mkdtempSync(join(tmpdir(), `ostrel-e2e-${name}-`));
  const file = join(workDir, `${name}.db`);
  const connectionId = `${name}-sqlite`;
  const sqlite = (sql) => execFileSync('sqlite3', ['-batch', '-noheader', '-separator', '|', '-cmd', '.timeout 5000', file, sql], { encoding: 'utf8' }).trim();
  // Runs `body` with the page of a window whose one saved connection is the file.
  const withWindow = async (body) => {
    const home = makeHome();
    saveConnections(home, [{ id: connectionId, name: `${name} file`, ...sqliteRecord(file) }]);
    const { driver, stop } = await launch({ home });
    try {
      await body(page(driver));
    } finally {
      await stop();
      rmSync(home, { recursive: true, force: true });
    }
  };
  return { file, connectionId, sqlite, withWindow, remove: () => rmSync(workDir, { recursive: true, force: true }) };
}
