// Two programs on one home: a second start hands over to the running window
// and ends, or, when it cannot reach that window (here: no session bus),
// refuses with the reason. Either way it never loads the stores, so every
// save the running program makes stays in connections.json.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { homeEnv, launch, makeHome, ostrelBinary, savedConnectionsText } from './lib/app.mjs';
import { page, saveConnectionFromForm } from './lib/page.mjs';
import { pgLogin } from './lib/servers.mjs';

const pg = pgLogin();
const home = makeHome();
const dataDir = join(home, '.local/share/app.ostrel.desktop');
const connectionsFile = join(dataDir, 'connections.json');

after(() => rmSync(home, { recursive: true, force: true }));

const pgConnection = (name) => ({
  driver: 'postgres',
  name,
  fields: [
    ['host', pg.host],
    ['port', pg.port],
    ['username', pg.username],
    ['password', pg.password],
    ['database', 'postgres'],
  ],
});

// The program started once more on a home (this file's own by default), as
// from the desktop's menu: its exit status and what it wrote on standard error.
function startAgain(env = {}, onHome = home) {
  return new Promise((done, fail) => {
    const child = spawn(ostrelBinary, [], {
      env: homeEnv(onHome, env),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
    });
    const timer = setTimeout(() => {
      child.kill('SIGTERM');
      fail(new Error(`the second program did not end by itself; it wrote: ${stderr}`));
    }, 30000);
    child.on('error', fail);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      done({ code, signal, stderr });
    });
  });
}

const savedNames = () => JSON.parse(readFileSync(connectionsFile, 'utf8')).saved_connections.map((c) => c.name);

test('a second start on the same home hands over or refuses, and every save stays', async () => {
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await ui.waitForText('No connections');
    await saveConnectionFromForm(ui, pgConnection('Saved first'));
    await savedConnectionsText(driver, home, 'Saved first');
    const before = readFileSync(connectionsFile, 'utf8');

    const handedOver = await startAgain();
    assert.equal(handedOver.code, 0, handedOver.stderr);
    assert.match(handedOver.stderr, /Ostrel Database Management is already running; its window was brought to the front\./);
    assert.equal(readFileSync(connectionsFile, 'utf8'), before, 'the second start wrote nothing');

    // No bus to reach the running window over: the data directory's lock
    // still keeps a second program off the stores.
    const refused = await startAgain({ DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/ostrel-e2e-bus' });
    assert.equal(refused.code, 1, refused.stderr);
    assert.ok(
      refused.stderr.includes(
        `Ostrel Database Management is already running with the data in ${dataDir}, and its window cannot be reached from here. ` +
          "Close it before starting it again: two programs would overwrite each other's saved connections and queries.",
      ),
      refused.stderr,
    );
    assert.equal(readFileSync(connectionsFile, 'utf8'), before, 'the refused start wrote nothing');

    // The running program goes on as before and keeps what it saves.
    await saveConnectionFromForm(ui, pgConnection('Saved after'));
    await savedConnectionsText(driver, home, 'Saved after');
    assert.deepEqual(savedNames().sort(), ['Saved after', 'Saved first']);
  } finally {
    await stop();
  }

  // Once it has ended, the home is free again: the next start runs the window.
  const next = await launch({ home });
  try {
    const ui = page(next.driver);
    await ui.waitForText('Saved first');
    await ui.waitForText('Saved after');
  } finally {
    await next.stop();
  }
  assert.ok(existsSync(join(dataDir, 'instance.lock')));
  assert.deepEqual(savedNames().sort(), ['Saved after', 'Saved first']);
});

// Under Xvfb there is no window manager: presenting a window gives it the
// input focus, which its page sees.
const pageHasFocus = (driver) => driver.executeScript('return document.hasFocus()');

async function untilFocusedIs(wanted, other, description) {
  await wanted.wait(async () => (await pageHasFocus(wanted)) && !(await pageHasFocus(other)), 10000, description);
}

test('a second start hands over to the program of its own home, not to one of another home', async () => {
  const [firstHome, otherHome] = [makeHome(), makeHome()];
  const first = await launch({ home: firstHome });
  let second;
  try {
    await page(first.driver).waitForText('No connections');
    second = await launch({ home: otherHome });
    await page(second.driver).waitForText('No connections');

    // The focus moves each time, so it shows which program was asked, not
    // which one happened to hold it before.
    for (const [asked, other, onHome, name] of [
      [second.driver, first.driver, otherHome, 'the second home'],
      [first.driver, second.driver, firstHome, 'the first home'],
      [second.driver, first.driver, otherHome, 'the second home again'],
    ]) {
      const handedOver = await startAgain({}, onHome);
      assert.equal(handedOver.code, 0, handedOver.stderr);
      assert.match(handedOver.stderr, /its window was brought to the front\./);
      await untilFocusedIs(asked, other, `a start on ${name} presents that home's window`);
    }
  } finally {
    await second?.stop();
    await first.stop();
    for (const dir of [firstHome, otherHome]) rmSync(dir, { recursive: true, force: true });
  }
});
