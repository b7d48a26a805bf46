// A DynamoDB connection made in the form against DynamoDB Local: tested and
// saved with its secret key and session token kept out of connections.json,
// then opened, its one database and its tables shown in the tree.
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { launch, makeHome, savedConnectionsText, screenshot } from './lib/app.mjs';
import { page, saveConnectionFromForm, treeNode } from './lib/page.mjs';

const endpoint = process.env.OSTREL_TEST_DYNAMODB_ENDPOINT;
const accessKey = `e2e${process.pid}`;
const secretKey = `e2e-secret-${process.pid}`;
const sessionToken = `e2e-token-${process.pid}`;
const home = makeHome();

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
    const id = await saveConnectionFromForm(ui, {
      driver: 'dynamodb',
      name: 'Local Dynamo',
      fields: [
        ['username', accessKey],
        ['password', secretKey],
        ['sessionToken', sessionToken],
        ['endpoint', endpoint],
      ],
      onTested: () => screenshot('form-dynamodb-dark.png'),
    });

    const fileText = await savedConnectionsText(driver, home, 'Local Dynamo');
    for (const secret of [secretKey, sessionToken]) assert.ok(!fileText.includes(secret), 'no secret in connections.json');

    await (await driver.findElement(By.css(`[data-connection-id="${id}"] button`))).click();
    await ui.waitForText('Query - Local Dynamo', '*[@role="tab"]//span');
    await (await treeNode(ui, id, 'database', 'default')).click();
    await treeNode(ui, id, 'table', 'e2e_orders');
    await treeNode(ui, id, 'table', 'e2e_users');
    screenshot('tree-dynamodb-dark.png');
  } catch (error) {
    screenshot('failed-dynamodb.png');
    throw error;
  } finally {
    await stop();
  }
});
