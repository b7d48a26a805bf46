// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SQLITE_PATH_MISSING } from "../../lib/connectionChecks";
import { useConnectionStore, type SavedConnection } from "../../stores/connectionStore";
import { ConnectionList } from "./ConnectionList";
import { click, render, type Rendered } from "../../test/domTestKit";

const rec = (id: string, over: Partial<SavedConnection> = {}): SavedConnection => ({
  id,
  name: `Conn ${id}`,
  driver: "postgres",
  host: "db",
  port: 5432,
  username: "u",
  password: "",
  ...over,
});

let view: Rendered | null = null;
const initial = useConnectionStore.getState();
beforeEach(() => useConnectionStore.setState(initial, true));
afterEach(() => {
  view?.unmount();
  view = null;
});

const detailOf = (id: string) => document.querySelector(`[data-connection-id="${id}"] .truncate.block`)?.textContent;

describe("ConnectionList", () => {
  it("shows the empty text without records", async () => {
    view = await render(<ConnectionList onEdit={() => undefined} />);
    expect(view.container.textContent).toContain("No connections");
    expect(view.container.textContent).toContain("Add your first connection to get started");
  });

  it("draws ungrouped rows first, then groups, and details per driver", async () => {
    const pad = (n: number) => "h".repeat(n);
    useConnectionStore.setState({
      saved: [
        rec("a", { group: "Prod" }),
        rec("b", { database: "shop" }),
        rec("c", { driver: "mongodb", connectionString: `mongodb://al:pw@${pad(30)}` }),
        rec("d", { driver: "mongodb", connectionString: `mongodb://al:pw@${pad(31)}` }),
        rec("e", { driver: "mongodb", connectionString: "", host: "m", port: 27017 }),
      ],
    });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    const ids = [...document.querySelectorAll("[data-connection-id]")].map((row) => row.getAttribute("data-connection-id"));
    expect(ids).toEqual(["b", "c", "d", "e", "a"]);
    expect(detailOf("b")).toBe("db:5432 / shop");
    expect(detailOf("c")).toBe(`mongodb://***:***@${pad(30)}`);
    expect(detailOf("d")).toBe(`mongodb://***:***@${pad(30)}…`);
    expect(detailOf("e")).toBe("m:27017");
    await click(document.querySelector('[data-group="Prod"] button'));
    expect(document.querySelector('[data-connection-id="a"]')).toBeNull();
  });

  it("shows a failed connect's text until dismissed", async () => {
    const connect = vi.fn(async () => {
      useConnectionStore.setState({ error: "Database error: password authentication failed" });
      throw "Database error: password authentication failed";
    });
    useConnectionStore.setState({ saved: [rec("a")], connect });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    await click(document.querySelector('[data-connection-id="a"] button[title="Connect"]'));
    expect(connect).toHaveBeenCalledWith(rec("a"));
    const alert = document.querySelector('[data-testid="connect-error"]');
    expect(alert?.textContent).toContain("Database error: password authentication failed");
    await click(document.querySelector('button[title="Dismiss"]'));
    expect(document.querySelector('[data-testid="connect-error"]')).toBeNull();
  });

  it("refuses to connect a SQLite record without a file and says why", async () => {
    useConnectionStore.setState({ saved: [rec("a", { driver: "sqlite", host: "", port: 0, filePath: "" })] });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    await click(document.querySelector('[data-connection-id="a"] button[title="Connect"]'));
    expect(document.querySelector('[data-testid="connect-error"]')?.textContent).toContain(SQLITE_PATH_MISSING);
    expect(useConnectionStore.getState().connectingIds).toEqual([]);
  });

  it("shows which row is connecting", async () => {
    useConnectionStore.setState({ saved: [rec("a"), rec("b")], isConnecting: true, connectingIds: ["b"] });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    expect(document.querySelector('[data-connection-id="a"] [data-connecting]')).toBeNull();
    expect(document.querySelector('[data-connection-id="b"] [data-connecting]')?.textContent).toBe("Connecting…");
  });

  it("shows the warning when passwords could not be stored", async () => {
    useConnectionStore.setState({ saved: [rec("a")], secretsWarning: "Passwords could not be stored in the system keyring." });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    expect(document.querySelector('[data-testid="secrets-warning"]')?.textContent).toContain("could not be stored");
  });

  it("hands the record to the edit callback", async () => {
    const onEdit = vi.fn();
    useConnectionStore.setState({ saved: [rec("a")] });
    view = await render(<ConnectionList onEdit={onEdit} />);
    await click(document.querySelector('button[title="Edit"]'));
    expect(onEdit).toHaveBeenCalledWith(rec("a"));
  });
});
