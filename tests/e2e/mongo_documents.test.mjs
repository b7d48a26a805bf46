// A MongoDB collection in the real window against the stand-in, with the
// database read back through an independent client (pymongo): the document
// view (documents, search marks, folding, copying one document), then the
// document writes (edit and save, a save whose _id was changed, insert, an
// insert the server refuses), Set value on a number and on a date in table
// view, and a delete from the document view.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { By, Key, until } from 'selenium-webdriver';
import { readClipboard } from './lib/clients.mjs';
import { launch, makeHome, screenshot, saveConnections } from './lib/app.mjs';
import { page } from './lib/page.mjs';
import { mongoLogin } from './lib/servers.mjs';

const database = `e2e_docs_${process.pid}`;
const collection = 'people';
const mongo = { driver: 'mongodb', ...mongoLogin(), database };
const python = existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';
const peerScript = join(import.meta.dirname, 'lib', 'mongo_peer.py');

function peer(request) {
  const out = execFileSync(python, [peerScript], { input: JSON.stringify({ db: database, collection, ...request }), encoding: 'utf8' });
  return JSON.parse(out);
}
const stored = () => peer({ op: 'find' });
const storedById = (id) => stored().find((doc) => JSON.stringify(doc._id) === JSON.stringify(id));

const ADA = { $oid: '65a1f0c2b3d4e5f601234567' };
const GRACE = { $oid: '65a1f0c2b3d4e5f601234568' };
// Canonical extended JSON, so each field's BSON type is the one written here.
const SEED = [
  {
    _id: ADA,
    name: 'Ada Lovelace',
    age: { $numberInt: '36' },
    big: { $numberLong: '9007199254740993' },
    score: { $numberDouble: '1.5' },
    born: { $date: { $numberLong: '-4861728000000' } },
    address: { city: 'London', geo: { lat: { $numberDouble: '51.5' }, lng: { $numberDouble: '-0.12' } } },
  },
  { _id: GRACE, name: 'Grace Hopper', age: { $numberInt: '85' }, address: { city: 'New York' } },
  { _id: { $numberInt: '3' }, name: 'Alan Turing', tags: ['logic', 'machines'] },
];

const records = [{ id: 'c-mongo', name: 'Test Mongo', ...mongo }];

async function openCollection(ui, name = collection, loaded = '[data-testid="document-view"] [data-document="2"]') {
  const node = (kind, name) =>
    ui.driver.wait(
      until.elementLocated(By.xpath(`//*[@data-tree-connection='c-mongo']//*[@data-node='${kind}'][.//span[normalize-space(.)='${name}']]`)),
      20000,
      `${kind} ${name} in the tree`,
    );
  const row = await ui.driver.wait(until.elementLocated(By.css('[data-connection-id="c-mongo"]')), 20000);
  await row.findElement(By.css('button')).click();
  await (await node('database', database)).click();
  await (await node('table', name)).click();
  await ui.waitFor(loaded);
}

const count = (ui) => ui.driver.executeScript('return document.querySelector("[data-testid=document-count]")?.textContent');
const waitForCount = (ui, text) =>
  ui.until(`return document.querySelector("[data-testid=document-count]")?.textContent === arguments[0]`, `the count ${text}`, text);

async function hoverCard(ui, index) {
  await ui.driver.actions().move({ origin: await ui.find(`[data-document="${index}"]`) }).perform();
}

const editorText = (ui) => ui.driver.executeScript('return document.querySelector("[data-testid=value-editor] textarea")?.value ?? null');

// Types a whole new text into the open editor, as a user would.
async function typeInEditor(ui, text) {
  const area = await ui.waitFor('[data-testid="value-editor"] textarea');
  await area.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await area.sendKeys(text);
  await ui.until('return document.querySelector("[data-testid=value-editor] textarea")?.value === arguments[0]', 'the typed text', text);
}

async function pressSave(ui) {
  const save = await ui.driver.findElement(By.xpath('//*[@data-testid="value-editor"]//button[normalize-space(.)="Salvar"]'));
  await ui.driver.wait(until.elementIsEnabled(save), 5000);
  await save.click();
}

test('a MongoDB collection: read as documents, edit, refuse a changed _id, insert, set a number and a date in table view, delete', async (t) => {
  peer({ op: 'seed', documents: JSON.stringify(SEED) });
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  // Each step goes on in the window the one before it left; after a failed
  // step the rest are skipped, as they would fail for its sake.
  let failed = false;
  const step = (name, body) =>
    t.test(name, { skip: failed && 'an earlier step failed' }, async () => {
      try {
        await body();
      } catch (error) {
        failed = true;
        screenshot('mongo-documents-failed.png');
        throw error;
      }
    });
  try {
    await step('read as documents: the count, typed values, the quick filter, a folded object, a copy as JSON', async () => {
      await openCollection(ui);
      assert.equal(await count(ui), '3 documents');
      assert.deepEqual(await ui.texts('[data-document="0"] [data-field="_id"] [title="ObjectId"]'), ['ObjectId("65a1f0c2b3d4e5f601234567"),']);

      // The quick filter reaches into nested objects and marks what it found.
      await ui.fill('quick-filter', 'london');
      await waitForCount(ui, '1 document · filtered from 3');
      assert.deepEqual(await ui.texts('[data-testid="document-view"] mark'), ['London']);
      await ui.fill('quick-filter', '');
      await waitForCount(ui, '3 documents');

      // A nested object folds to its member count and opens again.
      const addressToggle = '[data-document="0"] [data-field="address"] button[aria-expanded]';
      await ui.click(addressToggle);
      await ui.until(`return document.querySelector('${addressToggle}').getAttribute('aria-expanded') === 'false'`, 'address folded');
      assert.match(await (await ui.find('[data-document="0"] [data-field="address"]')).getText(), /\{2\}/);
      await ui.click(addressToggle);
      await ui.until(`return document.querySelector('${addressToggle}').getAttribute('aria-expanded') === 'true'`, 'address open');
      await ui.waitFor('[data-document="0"] [data-field="address"] [title="Document · 2 fields"]');

      // One document copied as JSON: typed values stay one-key objects.
      await hoverCard(ui, 1);
      await ui.click('[data-document="1"] button[title="Copy document as JSON"]');
      await ui.until('return document.querySelector(\'[data-document="1"] button[title="Copy document as JSON"]\')?.textContent === "Copied"', 'the Copied mark');
      assert.equal(
        readClipboard(),
        '{\n  "_id": {\n    "$oid": "65a1f0c2b3d4e5f601234568"\n  },\n  "name": "Grace Hopper",\n  "age": 85,\n  "address": {\n    "city": "New York"\n  }\n}',
      );
    });

    await step('edit: the _id and the fields left as they were keep their stored types; a changed _id is refused', async () => {
      // Edit and save: the document keeps its _id and the fields left as they
      // were their stored types; the changed big integer lands to its last digit.
      await hoverCard(ui, 0);
      await ui.click('[data-document="0"] button[title="Edit document"]');
      await ui.waitFor('[data-testid="value-editor"]');
      const opened = await editorText(ui);
      assert.match(opened, /"big": 9007199254740993,/);
      assert.match(opened, /"born": \{\n {4}"\$date": "1815-12-10T00:00:00(\.000)?Z"\n {2}\}/);
      const born = JSON.stringify(JSON.parse(opened).born);
      await typeInEditor(
        ui,
        `{"_id": {"$oid": "65a1f0c2b3d4e5f601234567"}, "name": "Ada King", "age": 36, "big": 9007199254740995, "score": 2.5, ` +
          `"born": ${born}, "address": {"city": "London"}, "note": "edited"}`,
      );
      await pressSave(ui);
      await ui.until('return !document.querySelector("[data-testid=value-editor]")', 'the editor closed');
      await ui.until('return document.querySelector("[data-testid=document-view]")?.textContent.includes("Ada King")', 'the saved document shown');
      assert.deepEqual(storedById(ADA), {
        _id: ADA,
        name: 'Ada King',
        age: { $numberInt: '36' },
        big: { $numberLong: '9007199254740995' },
        score: { $numberDouble: '2.5' },
        born: SEED[0].born,
        address: { city: 'London' },
        note: 'edited',
      });

      // A changed _id is refused before anything is sent; the editor comes
      // back with the typed text and the reason.
      await hoverCard(ui, 1);
      await ui.click('[data-document="1"] button[title="Edit document"]');
      await ui.waitFor('[data-testid="value-editor"]');
      const moved = '{"_id": {"$oid": "65a1f0c2b3d4e5f601234569"}, "name": "Grace B. Hopper"}';
      await typeInEditor(ui, moved);
      await pressSave(ui);
      const refusal = 'Save failed — the _id field cannot be changed (it identifies which document to replace).';
      await ui.until('return document.querySelector("[data-testid=value-editor-error]")?.textContent === arguments[0]', 'the refusal in the editor', refusal);
      assert.equal(await editorText(ui), moved);
      await ui.clickText('Cancelar', 'button');
      await ui.waitForText(refusal);
      assert.deepEqual(storedById(GRACE).name, 'Grace Hopper');
      assert.equal(stored().length, 3);
    });

    await step('insert: a 64-bit integer exact, and a refused insert keeps the typed text', async () => {
      // Insert Document adds one, a 64-bit integer exact.
      await ui.click('button[title="Insert a new document into this collection"]');
      await ui.waitFor('[data-testid="value-editor"]');
      assert.equal(await editorText(ui), '{}');
      await typeInEditor(ui, '{"_id": 42, "name": "Katherine Johnson", "max": 9223372036854775807, "when": {"$date": "1918-08-26T00:00:00Z"}}');
      await pressSave(ui);
      await waitForCount(ui, '4 documents');
      assert.deepEqual(storedById({ $numberLong: '42' }), {
        _id: { $numberLong: '42' },
        name: 'Katherine Johnson',
        max: { $numberLong: '9223372036854775807' },
        when: { $date: { $numberLong: '-1620518400000' } },
      });

      // An insert the server refuses keeps the typed text too.
      await ui.click('button[title="Insert a new document into this collection"]');
      const duplicate = '{"_id": 42, "name": "again"}';
      await typeInEditor(ui, duplicate);
      await pressSave(ui);
      await ui.until('return document.querySelector("[data-testid=value-editor-error]")?.textContent.startsWith("Insert failed: ")', 'the refused insert');
      assert.match(await (await ui.find('[data-testid="value-editor-error"]')).getText(), /duplicate key/);
      assert.equal(await editorText(ui), duplicate);
      assert.equal(stored().length, 4);
    });

    await step('table view: Set value keeps a number a number of its width and a date a date; a double-click opens the document', async () => {
      // In table view, Set value on a number field: the field stays a number
      // of its stored width.
      await ui.clickText('Cancelar', 'button');
      await ui.click('button[title="Table view"]');
      const ageOfGrace = '[data-testid="results-grid"] tbody tr[data-index="1"] td[data-col="2"]';
      await ui.until(`return document.querySelector('${ageOfGrace}')?.textContent === '85'`, "Grace's age in the grid");
      await ui.contextMenu(await ui.find(ageOfGrace));
      await ui.clickText('Set value…', '*[@role="menuitem"]');
      const prompt = await driver.wait(until.alertIsPresent(), 10000, 'the text prompt');
      await prompt.sendKeys('86');
      await prompt.accept();
      await ui.until('return document.querySelector(\'[data-testid="pending-changes"] [data-pending-summary]\')?.textContent === "1 edit"', 'one pending edit');
      await ui.clickText('Apply', 'button');
      await ui.until(`return document.querySelector('${ageOfGrace}')?.textContent === '86' && !document.querySelector('[data-testid="pending-changes"] [data-pending-summary]')?.textContent`, 'the Apply to end');
      assert.deepEqual(storedById(GRACE), { _id: GRACE, name: 'Grace Hopper', age: { $numberInt: '86' }, address: { city: 'New York' } });

      // Set value on a date, in the form the grid shows it: it stays a date.
      const bornOfAda = '[data-testid="results-grid"] tbody tr[data-index="0"] td[data-col="5"]';
      const shownBorn = (day) => `{"$date":"1815-12-${day}T00:00:00Z"}`;
      await ui.until(`return document.querySelector('${bornOfAda}')?.textContent === arguments[0]`, "Ada's birth date in the grid", shownBorn('10'));
      await ui.contextMenu(await ui.find(bornOfAda));
      await ui.clickText('Set value…', '*[@role="menuitem"]');
      const datePrompt = await driver.wait(until.alertIsPresent(), 10000, 'the text prompt');
      await datePrompt.sendKeys(shownBorn('11'));
      await datePrompt.accept();
      await ui.until('return document.querySelector(\'[data-testid="pending-changes"] [data-pending-summary]\')?.textContent === "1 edit"', 'the pending date edit');
      await ui.clickText('Apply', 'button');
      await ui.until(
        `return document.querySelector('${bornOfAda}')?.textContent === arguments[0] && !document.querySelector('[data-testid="pending-changes"] [data-pending-summary]')?.textContent`,
        'the date Apply to end',
        shownBorn('11'),
      );
      assert.deepEqual(storedById(ADA).born, { $date: { $numberLong: '-4861641600000' } });

      // A double-click in table view opens the whole document, not the cell.
      await driver.actions().doubleClick(await ui.find('[data-testid="results-grid"] tbody tr[data-index="1"] td[data-col="1"]')).perform();
      await ui.waitFor('[data-testid="value-editor"]');
      assert.match(await editorText(ui), /^\{\n {2}"_id": \{\n {4}"\$oid": "65a1f0c2b3d4e5f601234568"\n {2}\},\n {2}"name": "Grace Hopper",\n {2}"age": 86,/);
      await ui.clickText('Cancelar', 'button');
    });

    await step('delete from the document view: armed by the first click, sent by the second', async () => {
      // Delete from the document view: armed by the first click, sent by the second.
      await ui.click('button[title="Document view"]');
      await ui.waitFor('[data-testid="document-view"] [data-document="3"]');
      assert.match(await (await ui.find('[data-document="2"]')).getText(), /Alan Turing/);
      await hoverCard(ui, 2);
      await ui.click('[data-document="2"] button[title="Delete document"]');
      await ui.click('[data-document="2"] button[title="Click again to permanently delete"]');
      await waitForCount(ui, '3 documents');
      assert.equal(storedById({ $numberInt: '3' }), undefined);
      assert.deepEqual(stored().map((doc) => doc.name), ['Ada King', 'Grace Hopper', 'Katherine Johnson']);
    });
  } finally {
    await stop();
  }
});

// An empty collection comes without columns: the toolbar's Insert writes its
// first document whole, once, and the view says there is none rather than
// blaming a filter.
test('an empty MongoDB collection takes its first document from the toolbar\'s Insert', async () => {
  const empty = 'empty_start';
  peer({ op: 'seed', collection: empty, documents: JSON.stringify([{ _id: { $numberInt: '1' } }]) });
  peer({ op: 'clear', collection: empty });
  const home = makeHome();
  saveConnections(home, records);
  const { driver, stop } = await launch({ home });
  const ui = page(driver);
  try {
    await openCollection(ui, empty, '[data-testid="document-empty"]');
    assert.equal(await driver.executeScript('return document.querySelector("[data-testid=document-empty]").textContent'), 'No documents.');
    await ui.click('button[title="Insert new row (Ctrl+I)"]');
    await typeInEditor(ui, '{"name": "first"}');
    assert.equal((await driver.findElements(By.css('[data-testid="value-editor"]'))).length, 1, 'one editor');
    await pressSave(ui);
    await ui.waitFor('[data-testid="document-view"] [data-document="0"]');
    const documents = peer({ op: 'find', collection: empty });
    assert.equal(documents.length, 1);
    assert.equal(documents[0].name, 'first');
    await ui.click('button[title="Table view"]');
    assert.equal(
      await driver.executeScript('return document.querySelectorAll("[data-testid=results-grid] tr[data-insert-row]").length'),
      0,
      'no blank insert row left behind',
    );
    screenshot('mongo-first-document.png');
  } catch (error) {
    screenshot('mongo-first-document-failed.png');
    throw error;
  } finally {
    await stop();
    rmSync(home, { recursive: true, force: true });
  }
});
