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
         window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify(message))
           .then((text) => done(JSON.parse(text)), (e) => done({ thrown: String(e) }));`,
        cmd,
        args ?? null,
      );
    },
  };
}

// Opens a table's tab from the tree and waits for its grid; connects and
// expands the database first unless `browsed`.
export async function openTable(ui, connectionId, database, table, { browsed = false } = {}) {
  const node = (kind, name) =>
    ui.driver.wait(
      until.elementLocated(By.xpath(`//*[@data-tree-connection='${connectionId}']//*[@data-node='${kind}'][.//span[normalize-space(.)='${name}']]`)),
      20000,
      `${kind} ${name} in the tree`,
    );
  if (!browsed) {
    const row = await ui.driver.wait(until.elementLocated(By.css(`[data-connection-id="${connectionId}"]`)), 20000);
    await row.findElement(By.css('button')).click();
    await (await node('database', database)).click();
  }
  await (await node('table', table)).click();
  await ui.until(
    `return document.querySelector('[role="tab"][aria-selected="true"]')?.textContent.trim() === arguments[0]
      && document.querySelector('[data-testid="results-grid"] tbody tr[data-index]')`,
    `the grid of ${table}`,
    table,
  );
}
