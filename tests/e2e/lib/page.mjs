// Small steps on the real page, in the words of what a user sees.
import { By, Key, until } from 'selenium-webdriver';

const WAIT_MS = 20000;

// An XPath string literal for any text (XPath 1 has no escapes).
function xpathText(text) {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export function page(driver) {
  const find = (css, within = driver) => within.findElement(By.css(css));
  const waitFor = (css, timeout = WAIT_MS) => driver.wait(until.elementLocated(By.css(css)), timeout);

  // A visible element whose own text (trimmed) is `text`.
  const byText = (text, tag = '*') => By.xpath(`//${tag}[normalize-space(.)=${xpathText(text)}]`);
  const waitForText = (text, tag = '*', timeout = WAIT_MS) => driver.wait(until.elementLocated(byText(text, tag)), timeout);

  return {
    driver,
    find,
    waitFor,
    waitForText,
    byText,

    async click(css) {
      const element = await waitFor(css);
      await driver.wait(until.elementIsVisible(element), WAIT_MS);
      await element.click();
      return element;
    },

    async clickText(text, tag = '*') {
      const element = await waitForText(text, tag);
      await element.click();
      return element;
    },

    // Replaces the whole text of a form input, as a user would: select all, type.
    async fill(name, value, within = 'body') {
      const input = await waitFor(`${within} [name="${name}"]`);
      await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
      if (value !== '') await input.sendKeys(String(value));
      return input;
    },

    async texts(css) {
      return driver.executeScript(
        'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())',
        css,
      );
    },

    // Waits until `probe` (run in the page) returns something truthy, and returns it.
    async until(probe, description, ...args) {
      return driver.wait(async () => (await driver.executeScript(probe, ...args)) || false, WAIT_MS, description);
    },

    // A right click: WebDriver's context click presses the left button too,
    // which would activate what it lands on.
    // Picks an entry of a drop-down the way the page hears a user's choice.
    async choose(select, value) {
      await driver.executeScript(
        `const setter = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
         setter.call(arguments[0], arguments[1]);
         arguments[0].dispatchEvent(new Event('change', { bubbles: true }));`,
        select,
        value,
      );
      await driver.wait(async () => (await select.getAttribute('value')) === value, 5000, `drop-down set to ${value}`);
    },

    async contextMenu(element) {
      await driver.executeScript(
        `const box = arguments[0].getBoundingClientRect();
         arguments[0].dispatchEvent(new MouseEvent('contextmenu', {
           bubbles: true, cancelable: true, button: 2,
           clientX: box.left + box.width / 2, clientY: box.top + box.height / 2 }));`,
        element,
      );
    },

    // A call through the bridge as the page makes it: { ok, value } or { ok, error }.
    async bridge(cmd, args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const message = arguments[1] === null ? { cmd: arguments[0] } : { cmd: arguments[0], args: arguments[1] };
         window.__ostrelBridge.call(JSON.stringify(message))
           .then((text) => done(JSON.parse(text)), (e) => done({ thrown: String(e) }));`,
        cmd,
        args ?? null,
      );
    },
  };
}

// A node of a connection's tree ("database" or "table") by its shown name.
export function treeNode(ui, connectionId, kind, name) {
  return ui.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-tree-connection='${connectionId}']//*[@data-node='${kind}'][.//span[normalize-space(.)=${xpathText(name)}]]`)),
    WAIT_MS,
    `${kind} ${name} in the tree`,
  );
}

// Opens a table's tab from the tree and waits for its grid; connects and
// expands the database first unless `browsed`.
export async function openTable(ui, connectionId, database, table, { browsed = false } = {}) {
  if (!browsed) {
    const row = await ui.driver.wait(until.elementLocated(By.css(`[data-connection-id="${connectionId}"]`)), 20000);
    await row.findElement(By.css('button')).click();
    await (await treeNode(ui, connectionId, 'database', database)).click();
  }
  await (await treeNode(ui, connectionId, 'table', table)).click();
  await ui.until(
    `return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() === arguments[0]
      && document.querySelector('[data-testid="results-grid"] tbody tr[data-index]')`,
    `the grid of ${table}`,
    table,
  );
}

const DIALOG = '[role="dialog"]';

// A connection made in the New Connection form as a user makes it: the
// driver picked, `fields` ([input name, text] in order) typed, "Test
// Connection" answered "Connection successful", then saved (`onTested`
// runs in between, the form still open). Returns the saved connection's id.
export async function saveConnectionFromForm(ui, { driver, name, fields, onTested = () => {} }) {
  await ui.click('button[title="New Connection"]');
  await ui.waitFor(`${DIALOG}[aria-label="New Connection"]`);
  await ui.click(`${DIALOG} [data-driver="${driver}"]`);
  await ui.fill('name', name, DIALOG);
  for (const [field, value] of fields) await ui.fill(field, value, DIALOG);
  await (await ui.waitForText('Test Connection', 'button')).click();
  const result = await ui.waitFor(`${DIALOG} [data-testid="test-result"]`);
  await ui.driver.wait(async () => (await result.getText()) !== '', WAIT_MS, 'the test result');
  const answer = await result.getText();
  if (answer !== 'Connection successful') throw new Error(`Test Connection answered: ${answer}`);
  await onTested();
  await (await ui.waitForText('Save Connection', 'button')).click();
  await ui.driver.wait(async () => (await ui.driver.findElements(By.css(DIALOG))).length === 0, 10000, 'the form closes');
  const row = await ui.driver.wait(
    until.elementLocated(By.xpath(`//*[@data-connection-id][.//span[normalize-space(.)=${xpathText(name)}]]`)),
    WAIT_MS,
    `the saved connection ${name}`,
  );
  return row.getAttribute('data-connection-id');
}

export const GRID = '[data-testid="results-grid"]';
const PENDING = '[data-testid="pending-changes"]';

// The grid cell at `position` of the row whose cell at `keyPosition` shows
// `keyText`, wherever the page put that row.
export function rowCell(ui, keyText, position, keyPosition = 0) {
  return ui.driver.wait(
    until.elementLocated(
      By.xpath(`//*[@data-testid='results-grid']//tr[@data-index][td[@data-col='${keyPosition}'][normalize-space(.)=${xpathText(keyText)}]]/td[@data-col='${position}']`),
    ),
    WAIT_MS,
    `the cell ${position} of the row ${keyText}`,
  );
}

export const rowCellText = async (ui, keyText, position, keyPosition = 0) =>
  ui.driver.executeScript('return arguments[0].textContent.trim()', await rowCell(ui, keyText, position, keyPosition));

// Double-clicks a cell and returns its inline editor. On a loaded machine the
// two clicks WebDriver sends can reach the page further apart than the
// desktop's double-click time, and the page then sees two single clicks, as
// it would from a user's slow clicks: the user clicks again, and so does
// this, saying so in the log, with what the page showed after the first.
async function openCellEditor(ui, cell) {
  const editor = By.css(`${GRID} td[data-col] textarea`);
  for (let attempt = 1; ; attempt++) {
    await ui.driver.actions().doubleClick(cell).perform();
    try {
      return await ui.driver.wait(until.elementLocated(editor), attempt < 3 ? 5000 : WAIT_MS);
    } catch (error) {
      if (attempt === 3) throw error;
      const seen = await ui.driver.executeScript(
        `return { cellInPage: arguments[0].isConnected, focused: document.activeElement?.outerHTML.slice(0, 120),
                  tab: document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() }`,
        cell,
      );
      console.error(`# the double-click opened no cell editor (attempt ${attempt}): ${JSON.stringify(seen)}`);
    }
  }
}

// Replaces a cell's text in its inline editor, as a double-click and typing do.
export async function typeInCell(ui, cell, text) {
  const input = await openCellEditor(ui, cell);
  await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  await input.sendKeys(text, Key.ENTER);
  await ui.driver.wait(async () => (await ui.driver.findElements(By.css(`${GRID} td[data-col] textarea`))).length === 0, 5000, 'the cell editor closed');
}

export const pendingSummary = (ui) =>
  ui.driver.executeScript(`return document.querySelector('${PENDING} [data-pending-summary]')?.textContent ?? ''`);

// Applies the pending changes and waits until nothing is pending and the
// page is shown again.
export async function applyChanges(ui) {
  await ui.clickText('Apply', 'button');
  await ui.until(
    `return !document.querySelector('${PENDING} [data-pending-summary]')?.textContent && document.querySelector('${GRID} tbody tr[data-index]')`,
    'the Apply to end',
  );
}

// The cells' texts of the shown grid, one array a row, in row order.
export const gridRows = (ui) =>
  ui.driver.executeScript(
    `return [...document.querySelectorAll('${GRID} tbody tr[data-index]')]
       .map((row) => [...row.querySelectorAll('td[data-col]')].map((cell) => cell.textContent.trim()))`,
  );

export const gridColumns = (ui) => ui.texts(`${GRID} thead [data-column-name]`);

// Waits until the grid shows exactly these rows (texts of the cells).
export async function untilGridRows(ui, expected, description = 'the rows in the grid') {
  let last;
  await ui.driver
    .wait(async () => JSON.stringify((last = await gridRows(ui))) === JSON.stringify(expected), WAIT_MS, description)
    .catch((error) => {
      error.message += `; the grid showed ${JSON.stringify(last)}`;
      throw error;
    });
}

// Runs one line in the connection's query tab on `database` with Ctrl+Enter;
// its result is for the caller to wait for.
export async function runInQueryTab(ui, connectionName, database, text) {
  await ui.clickText(`Query - ${connectionName}`, '*[@role="tab"]//span');
  const select = await ui.waitFor('select[aria-label="Database"]');
  await ui.choose(select, database);
  const lines = await ui.waitFor('[data-testid="query-editor"] .view-lines');
  await ui.driver.wait(until.elementIsVisible(lines), WAIT_MS);
  await lines.click();
  await ui.until(`return document.activeElement?.closest('[data-testid="query-editor"]') !== null`, 'the editor has the keyboard focus');
  const input = await ui.driver.switchTo().activeElement();
  await input.sendKeys(text);
  // A completion list the typing opened would take the next key.
  await input.sendKeys(Key.ESCAPE, Key.chord(Key.CONTROL, Key.ENTER));
}
