import assert from 'node:assert/strict';
import { test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { statSync } from 'node:fs';
import { launch, screenshot } from './lib/app.mjs';
import { page } from './lib/page.mjs';

test('the window opens frameless at 1280x800 and the page answers through the bridge', async () => {
  const { driver, stop } = await launch();
  try {
    await driver.wait(until.elementLocated(By.css('[data-ostrel-drag-region]')), 20000);
    await driver.wait(until.elementLocated(By.css('button[title="Close"]')), 20000);
    // The page's own call through the bridge, as the update check makes it.
    assert.deepEqual(await page(driver).bridge('is_packaged_msix'), { ok: true, value: false });

    const size = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
    assert.deepEqual(size, [1280, 800]);
    assert.equal(await driver.executeScript('return document.documentElement.className'), 'dark');
    assert.equal(await driver.executeScript('return location.protocol'), 'ostrel:');

    assert.ok(statSync(screenshot('window.png')).size > 1000);
  } finally {
    await stop();
  }
});

test('the bridge refuses unknown and ungranted commands with the shell texts', async () => {
  const { driver, stop } = await launch();
  try {
    await driver.wait(until.elementLocated(By.css('[data-ostrel-drag-region]')), 20000);
    const call = (cmd, args) => page(driver).bridge(cmd, args);
    assert.deepEqual(await call('Connect'), { ok: false, error: 'Command Connect not found' });
    assert.deepEqual(await call('plugin:process|exit'), {
      ok: false,
      error: 'Command plugin:process|exit not allowed by ACL',
    });
    assert.deepEqual(await call('plugin:window|is_maximized'), { ok: true, value: false });
    assert.deepEqual(await call('disconnect', { connectionId: 'nope' }), {
      ok: false,
      error: 'Connection not found: nope',
    });
    assert.deepEqual(await call('list_tables', { connectionId: 'nope' }), {
      ok: false,
      error: 'invalid args `database` for command `list_tables`: command list_tables missing required key database',
    });
  } finally {
    await stop();
  }
});

test('a request nested too deeply is refused and the window goes on answering', async () => {
  const { driver, stop } = await launch();
  try {
    await driver.wait(until.elementLocated(By.css('[data-ostrel-drag-region]')), 20000);
    const deep = '['.repeat(100000) + ']'.repeat(100000);
    const reply = await driver.executeAsyncScript(
      `const done = arguments[arguments.length - 1];
       window.__ostrelBridge.call(arguments[0]).then(done, (error) => done('rejected: ' + error));`,
      `{"cmd":"list_tables","args":{"connectionId":"x","database":${deep}}}`,
    );
    assert.equal(reply, '{"ok":false,"error":"Invalid input: nested too deeply"}');
    assert.deepEqual(await page(driver).bridge('is_packaged_msix'), { ok: true, value: false });
  } finally {
    await stop();
  }
});
