// A DynamoDB connection made in the form against DynamoDB Local: tested and
// saved with its secret key and session token kept out of connections.json,
// then opened, its one database and its tables shown in the tree.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { By, until } from 'selenium-webdriver';
import { launch, makeHome, screenshot } from './lib/app.mjs';
import { page } from './lib/page.mjs';

const endpoint = process.env.OSTREL_TEST_DYNAMODB_ENDPOINT;
const accessKey = `e2e${process.pid}`;
const secretKey = `e2e-secret-${process.pid}`;
const sessionToken = `e2e-token-${process.pid}`;
const home = makeHome();
const connectionsFile = join(home, '.local/share/app.ostrel.desktop/connections.json');
const dialog = '[role="dialog"]';

// No command makes tables: the table comes from the service directly.
async function createTable(name) {
  const require = createRequire(new URL('../dynamodb/package.json', import.meta.url));
  const aws4 = require('aws4');
  const url = new URL(endpoint);
  const body = JSON.stringify({
    TableName: name, BillingMode: 'PAY_PER_REQUEST',
    AttributeDefinitions: [{ AttributeName: 'id', AttributeType: 'S' }],
    KeySchema: [{ AttributeName: 'id', KeyType: 'HASH' }],
  });
  const signed = aws4.sign(
    { method: 'POST', host: url.host, path: '/', service: 'dynamodb', region: 'us-east-1', body,
      headers: { 'Content-Type': 'application/x-amz-json-1.0', 'X-Amz-Target': 'DynamoDB_20120810.CreateTable' } },
    { accessKeyId: accessKey, secretAccessKey: secretKey },
  );
  const reply = await fetch(url.origin + '/', { method: 'POST', headers: signed.headers, body });
  assert.equal(reply.status, 200, await reply.text());
}

before(async () => {
  assert.ok(endpoint, 'OSTREL_TEST_DYNAMODB_ENDPOINT is not set: start tests/servers.sh and source its env file');
  await createTable('e2e_orders');
  await createTable('e2e_users');
});

after(() => rmSync(home, { recursive: true, force: true }));

test('a DynamoDB connection is made in the form, saved without its secrets and browsed', async () => {
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await ui.waitForText('No connections');
    await ui.click('button[title="New Connection"]');
    await ui.waitFor(`${dialog}[aria-label="New Connection"]`);
    await ui.click(`${dialog} [data-driver="dynamodb"]`);
    await ui.fill('name', 'Local Dynamo', dialog);
    await ui.fill('username', accessKey, dialog);
    await ui.fill('password', secretKey, dialog);
    await ui.fill('sessionToken', sessionToken, dialog);
    await ui.fill('endpoint', endpoint, dialog);

    await (await ui.waitForText('Test Connection', 'button')).click();
    const result = await ui.waitFor(`${dialog} [data-testid="test-result"]`);
    assert.equal(await result.getText(), 'Connection successful');
    screenshot('form-dynamodb-dark.png');
    await (await ui.waitForText('Save Connection', 'button')).click();
    await driver.wait(async () => (await driver.findElements(By.css(dialog))).length === 0, 10000, 'the form closes');

    await driver.wait(() => existsSync(connectionsFile) && readFileSync(connectionsFile, 'utf8').includes('Local Dynamo'),
      10000, 'connections.json holds the record');
    const fileText = readFileSync(connectionsFile, 'utf8');
    for (const secret of [secretKey, sessionToken]) assert.ok(!fileText.includes(secret), 'no secret in connections.json');

    const row = await driver.findElement(By.xpath(`//*[@data-connection-id][.//span[normalize-space(.)='Local Dynamo']]`));
    await row.findElement(By.css('button')).click();
    await ui.waitForText('Query - Local Dynamo', '*[@role="tab"]//span');
    const id = await row.getAttribute('data-connection-id');
    const node = (kind, name) =>
      driver.wait(
        until.elementLocated(By.xpath(`//*[@data-tree-connection='${id}']//*[@data-node='${kind}'][.//span[normalize-space(.)='${name}']]`)),
        20000,
        `${kind} ${name} in the tree`,
      );
    await (await node('database', 'default')).click();
    await node('table', 'e2e_orders');
    await node('table', 'e2e_users');
    screenshot('tree-dynamodb-dark.png');
  } catch (error) {
    screenshot('failed-dynamodb.png');
    throw error;
  } finally {
    await stop();
  }
});
