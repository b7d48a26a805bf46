// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PORT_OUT_OF_RANGE, SQLITE_PATH_MISSING, SQLITE_PATH_RELATIVE } from "../../lib/connections/connectionChecks";
import { useConnectionStore, type SavedConnection } from "../../stores/connectionStore";
import { ConnectionForm } from "./ConnectionForm";
import { buttonByText, click, field, render, type, type Rendered } from "../../test/domTestKit";

let view: Rendered | null = null;
const addSaved = vi.fn();
const updateSaved = vi.fn();
const testConnection = vi.fn();
const onClose = vi.fn();

beforeEach(() => {
  vi.clearAllMocks();
  useConnectionStore.setState({ addSaved, updateSaved, testConnection });
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const open = async (record?: SavedConnection) => {
  view = await render(<ConnectionForm record={record ?? null} onClose={onClose} />);
};
const driverButton = (id: string) => document.querySelector(`[data-driver="${id}"]`);
const saved = (): SavedConnection => addSaved.mock.calls[0][0];

describe("ConnectionForm", () => {
  it("saves a new record only once it has a name", async () => {
    await open();
    expect(document.querySelector("h2")?.textContent).toBe("New Connection");
    const save = buttonByText("Save Connection")!;
    expect(save.disabled).toBe(true);
    await type(field("name"), "   ");
    expect(save.disabled).toBe(true);
    await type(field("name"), " Shop ");
    await type(field("group"), "Prod");
    await click(save);
    expect(saved()).toMatchObject({ name: " Shop ", group: "Prod", driver: "mysql", port: 3306, username: "root" });
    expect(onClose).toHaveBeenCalled();
  });

  it.each([
    [true, "Connection successful"],
    [false, "Database error: connection refused"],
  ])("shows the test's reply (success %s)", async (ok, message) => {
    testConnection.mockImplementation(() => (ok ? Promise.resolve(message) : Promise.reject(message)));
    await open();
    await click(buttonByText("Test Connection"));
    const result = document.querySelector('[data-testid="test-result"]');
    expect(result?.textContent).toBe(message);
    expect(result?.getAttribute("data-ok")).toBe(String(ok));
    expect(addSaved).not.toHaveBeenCalled();
  });

  it("edits a copy of the record and saves it with updateSaved", async () => {
    await open({ id: "x", name: "Old", driver: "postgres", host: "h", port: 5432, username: "u", password: "p", group: "G" });
    expect(buttonByText("Save Changes")).toBeDefined();
    await type(field("group"), "");
    await click(buttonByText("Save Changes"));
    const record = updateSaved.mock.calls[0][0];
    expect(record).toMatchObject({ id: "x", name: "Old" });
    expect(record).not.toHaveProperty("group");
  });

  it("shows port 8000 for a new DynamoDB record and stores 0", async () => {
    await open();
    await type(field("name"), "Dyn");
    await click(driverButton("dynamodb"));
    expect(field("port")?.value).toBe("8000");
    await type(field("endpoint"), "");
    expect(field("endpoint")?.value).toBe("");
    await click(buttonByText("Save Connection"));
    expect(saved()).toMatchObject({ driver: "dynamodb", port: 0, database: "us-east-1", host: "amazonaws.com" });
  });

  it("turns MongoDB fields into a URI and back, a database with a space intact", async () => {
    await open();
    await type(field("name"), "Mongo");
    await click(driverButton("mongodb"));
    await type(field("username"), "al");
    await type(field("password"), "s3cret");
    await type(field("mongoDatabase"), "sales data");
    expect(document.querySelector('[data-testid="generated-uri"]')?.textContent).toBe("mongodb://***:***@localhost:27017/sales%20data");
    await click(buttonByText("Connection String"));
    expect(field("connectionString")?.value).toBe("mongodb://al:s3cret@localhost:27017/sales%20data");
    await click(buttonByText("Fill In Fields"));
    expect(field("mongoDatabase")?.value).toBe("sales data");
    await click(buttonByText("Save Connection"));
    expect(saved()).toMatchObject({ host: "localhost", port: 27017, username: "al", password: "s3cret", database: "sales data" });
  });

  it("resets port and user name when the chosen driver is clicked again", async () => {
    await open();
    await type(field("port"), "9999");
    await type(field("username"), "me");
    await click(driverButton("mysql"));
    expect(field("port")?.value).toBe("3306");
    expect(field("username")?.value).toBe("root");
  });

  it("does not close on Escape but closes on the backdrop", async () => {
    await open();
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(onClose).not.toHaveBeenCalled();
    const backdrop = document.querySelector('[role="dialog"]')?.parentElement;
    backdrop?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    expect(onClose).toHaveBeenCalled();
  });
});

describe("refusals", () => {
  // Each case fills the form as a user would, then both buttons are tried.
  it.each<[string, () => Promise<void>, string]>([
    ["a SQLite record without a file", async () => {
      await click(driverButton("sqlite"));
    }, SQLITE_PATH_MISSING],
    ["a SQLite record whose path is relative", async () => {
      await click(driverButton("sqlite"));
      await type(field("filePath"), "data/shop.db");
    }, SQLITE_PATH_RELATIVE],
    ["a SQLite record after DynamoDB left its region", async () => {
      await click(driverButton("dynamodb"));
      await click(driverButton("sqlite"));
    }, SQLITE_PATH_MISSING],
    ["a port that is not a number", async () => {
      await type(field("port"), "abc");
    }, PORT_OUT_OF_RANGE],
    ["a port above 65535", async () => {
      await click(driverButton("postgres"));
      await type(field("port"), "70000");
    }, PORT_OUT_OF_RANGE],
    ["an Oracle port of 0", async () => {
      await click(driverButton("oracle"));
      await type(field("port"), "0");
    }, PORT_OUT_OF_RANGE],
  ])("%s is neither tested nor saved", async (_label, fill, message) => {
    await open();
    await type(field("name"), "n");
    await fill();
    for (const button of ["Test Connection", "Save Connection"]) {
      await click(buttonByText(button));
      const result = document.querySelector('[data-testid="test-result"]');
      expect(result?.textContent).toBe(message);
      expect(result?.getAttribute("data-ok")).toBe("false");
    }
    expect(testConnection).not.toHaveBeenCalled();
    expect(addSaved).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });

  it("tests and saves a SQLite record with an absolute path, carrying only the file", async () => {
    testConnection.mockResolvedValue("Connection successful");
    await open();
    await type(field("name"), "Local");
    await click(driverButton("dynamodb"));
    await click(driverButton("sqlite"));
    await type(field("filePath"), "/tmp/shop.db");
    await click(buttonByText("Test Connection"));
    expect(testConnection).toHaveBeenCalledWith(expect.objectContaining({ driver: "sqlite", filePath: "/tmp/shop.db" }));
    await click(buttonByText("Save Connection"));
    expect(saved()).toEqual({ id: saved().id, name: "Local", driver: "sqlite", host: "", port: 0, username: "", password: "", filePath: "/tmp/shop.db" });
  });

  it("brings each result into sight", async () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    try {
      testConnection.mockRejectedValue("Database error: connection refused");
      await open();
      await click(buttonByText("Test Connection"));
      await click(buttonByText("Test Connection"));
      expect(scroll).toHaveBeenCalledTimes(2);
      expect(scroll).toHaveBeenCalledWith({ block: "nearest" });
      expect(scroll.mock.contexts.at(-1)).toBe(document.querySelector('[data-testid="test-result"]'));
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });
});

describe("driver sections", () => {
  // Which kinds offer advanced options (MongoDB has its own), and which TLS
  // choices the server drivers' options hold, by wire family.
  it.each<[string, boolean, string | null]>([
    ["mysql", true, "preferred"],
    ["mariadb", true, "preferred"],
    ["tidb", true, "preferred"],
    ["postgres", true, "prefer"],
    ["cockroachdb", true, "prefer"],
    ["redis", true, null],
    ["sqlserver", true, null],
    ["oracle", false, null],
    ["sqlite", false, null],
    ["dynamodb", false, null],
    ["mongodb", true, null],
  ])("%s: advanced options %s, SSL mode %s", async (driver, advanced, sslMode) => {
    await open();
    await click(driverButton(driver));
    const toggle = buttonByText("Advanced options");
    expect(toggle !== undefined).toBe(advanced);
    if (toggle) await click(toggle);
    expect(document.querySelector<HTMLSelectElement>('[name="sslMode"]')?.value ?? null).toBe(sslMode);
  });
});

describe("port field", () => {
  it.each(["mysql", "dynamodb"])("can be cleared to type a new number (%s)", async (driver) => {
    await open();
    await click(driverButton(driver));
    await type(field("port"), "");
    expect(field("port")?.value).toBe("");
    await type(field("port"), "4417");
    await type(field("name"), "n");
    await click(buttonByText("Save Connection"));
    expect(saved().port).toBe(4417);
  });
});
