// Export benchmark: a 100,000-row x 10-column query result (one column of
// integers past 2^53) in the real program under WebKitWebDriver, exported as
// CSV and as JSON through the toolbar, the save dialog answered by the test
// answer file. Prints the time from choosing the menu entry to the written
// file, and the web process's resident memory before and at its peak while
// exporting, against the file's size. Run under a display (run.sh). The text
// goes to the core in pieces of 256 KiB, so the time includes every piece's
// round trip and the final sync and rename.
import { existsSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launch, makeHome } from '../../tests/e2e/lib/app.mjs';
import { buildMeasurements, By, Key, openQueryTab, residentKiB, saveSqliteConnection, until, webProcessOf } from '../lib/page.mjs';

const rows = Number(process.env.ROWS ?? 100000);
const connectionId = '0b7e3c1a-6f2d-4a59-9e84-3c2d1b0a9f87';

// The notes hold commas, so CSV quotes them.
const buildDatabase = (path) => buildMeasurements(path, rows, 'note, for row ');
const saveConnection = (home, file) => saveSqliteConnection(home, { id: connectionId, file });

const mib = (bytes) => (bytes / 1048576).toFixed(1);

async function runQuery(driver) {
  await openQueryTab(driver, connectionId);
  await driver.sleep(1500);
  // The tab's query is widened to the whole table on its way out.
  await driver.executeScript(`
    const handler = window.__ostrelBridge;
    const post = handler.call.bind(handler);
    handler.call = (message) => {
      if (!message.includes('"cmd":"execute_query"')) return post(message);
      const request = JSON.parse(message);
      request.args.query = 'SELECT * FROM measurements';
      return post(JSON.stringify(request));
    };`);
  await driver.actions().sendKeys(Key.F5).perform();
  await driver.wait(
    () => driver.executeScript(`return document.querySelector('[data-result-count]')?.firstChild?.textContent.replace(/\\D/g, '') === arguments[0]`, String(rows)),
    120000,
    'the whole result',
  );
}

async function exportOnce(driver, webProcess, answers, path, entry) {
  writeFileSync(answers, `${path}\n`);
  await driver.sleep(2000);
  const before = residentKiB(webProcess);
  let peak = before;
  const sampler = setInterval(() => (peak = Math.max(peak, residentKiB(webProcess))), 5);
  await (await driver.findElement(By.css('button[title="Export results"]'))).click();
  const item = await driver.wait(until.elementLocated(By.xpath(`//button[normalize-space(.)="${entry}"]`)), 5000);
  const started = performance.now();
  await item.click();
  while (!existsSync(path)) await new Promise((done) => setTimeout(done, 2));
  const elapsed = performance.now() - started;
  clearInterval(sampler);
  const size = statSync(path).size;
  const growth = (peak - before) * 1024;
  console.log(`${entry}: ${mib(size)} MiB written in ${elapsed.toFixed(0)} ms (aim < 1000 ms, ratio ${(elapsed / 1000).toFixed(2)})`);
  console.log(`  web process resident ${mib(before * 1024)} MiB before, peak ${mib(peak * 1024)} MiB: ` +
    `+${mib(growth)} MiB, ${(growth / size).toFixed(2)}x the file (aim < 3x)`);
}

const workDir = mkdtempSync(join(tmpdir(), 'ostrel-bench-export-'));
const home = makeHome();
try {
  const file = join(workDir, 'bench.db');
  buildDatabase(file);
  saveConnection(home, file);
  const answers = join(workDir, 'answers.txt');
  writeFileSync(answers, '');
  const { driver, stop } = await launch({ home, env: { OSTREL_TEST_DIALOG_ANSWERS: answers } });
  try {
    await runQuery(driver);
    const webProcess = webProcessOf(home);
    console.log(`${rows} rows x 10 columns`);
    // ORDER=json,csv measures JSON first: the second export of a window
    // reuses memory the first one left free.
    const entries = { csv: 'Export as CSV', json: 'Export as JSON' };
    for (const format of (process.env.ORDER ?? 'csv,json').split(',')) {
      await exportOnce(driver, webProcess, answers, join(workDir, `out.${format}`), entries[format]);
    }
  } finally {
    await stop();
  }
} finally {
  rmSync(workDir, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}
