// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SQLITE_PATH_MISSING } from "../../lib/connections/connectionChecks";
import { ListFrameContext } from "../../lib/startup/firstFrame";
import { useConnectionStore, type SavedConnection } from "../../stores/connectionStore";
import { ConnectionList } from "./ConnectionList";
import { act } from "react";
import { click, mount, render, type Rendered } from "../../test/domTestKit";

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

const rowOf = (id: string) => document.querySelector<HTMLElement>(`[data-connection-id="${id}"]`);
const actionsOf = (id: string) => [...(rowOf(id)?.querySelectorAll("button[title]") ?? [])].map((button) => button.getAttribute("title"));

// The pointer onto (or off) a row, as the page sees it.
async function point(id: string, over: boolean) {
  await act(async () => {
    rowOf(id)?.dispatchEvent(new MouseEvent(over ? "mouseover" : "mouseout", { bubbles: true, relatedTarget: null }));
  });
}

// A row action, clicked as a user does: with the pointer over its row.
async function clickAction(id: string, title: string) {
  await point(id, true);
  await click(rowOf(id)?.querySelector(`button[title="${title}"]`));
}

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

  it("draws only the rows its box can show until the first frame is out, then all", () => {
    const saved = Array.from({ length: 30 }, (_, i) => rec(`r${i}`, i >= 5 ? { group: "Prod" } : {}));
    useConnectionStore.setState({ saved });
    const list = (frameOut: boolean) => (
      <ListFrameContext.Provider value={frameOut}>
        <ConnectionList onEdit={() => undefined} />
      </ListFrameContext.Provider>
    );
    const shown = mount();
    const ids = () => [...document.querySelectorAll("[data-connection-id]")].map((row) => row.getAttribute("data-connection-id"));
    shown.show(list(false));
    expect(ids()).toEqual(saved.slice(0, 8).map((record) => record.id));
    // The group's header counts all its members while only some are drawn.
    expect(document.querySelector('[data-group="Prod"] button')?.textContent).toContain("25");
    shown.show(list(true));
    expect(ids()).toEqual(saved.map((record) => record.id));
    shown.unmount();
  });

  it("shows a failed connect's text until dismissed", async () => {
    const connect = vi.fn(async () => {
      useConnectionStore.setState({ error: "Database error: password authentication failed" });
      throw "Database error: password authentication failed";
    });
    useConnectionStore.setState({ saved: [rec("a")], connect });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    await clickAction("a", "Connect");
    expect(connect).toHaveBeenCalledWith(rec("a"));
    const alert = document.querySelector('[data-testid="connect-error"]');
    expect(alert?.textContent).toContain("Database error: password authentication failed");
    await click(document.querySelector('button[title="Dismiss"]'));
    expect(document.querySelector('[data-testid="connect-error"]')).toBeNull();
  });

  it("refuses to connect a SQLite record without a file and says why", async () => {
    useConnectionStore.setState({ saved: [rec("a", { driver: "sqlite", host: "", port: 0, filePath: "" })] });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    await clickAction("a", "Connect");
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

  it("gives a row its actions only while the pointer is over it or the focus inside it", async () => {
    useConnectionStore.setState({ saved: [rec("a"), rec("b")], activeIds: ["b"] });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    expect(actionsOf("a")).toEqual([]);
    await point("a", true);
    expect(actionsOf("a")).toEqual(["Connect", "Edit", "Remove"]);
    expect(actionsOf("b")).toEqual([]);
    await point("a", false);
    expect(actionsOf("a")).toEqual([]);

    const open = rowOf("b")?.querySelector("button");
    await act(async () => open?.focus());
    expect(actionsOf("b")).toEqual(["Disconnect", "Edit", "Remove"]);
    // Moving the focus onto an action keeps them; leaving the row drops them.
    await act(async () => rowOf("b")?.querySelector<HTMLElement>('button[title="Edit"]')?.focus());
    expect(actionsOf("b")).toEqual(["Disconnect", "Edit", "Remove"]);
    await act(async () => (document.activeElement as HTMLElement | null)?.blur());
    expect(actionsOf("b")).toEqual([]);
  });

  it("hands the record to the edit callback", async () => {
    const onEdit = vi.fn();
    useConnectionStore.setState({ saved: [rec("a")] });
    view = await render(<ConnectionList onEdit={onEdit} />);
    await clickAction("a", "Edit");
    expect(onEdit).toHaveBeenCalledWith(rec("a"));
  });
  // One key press removed a saved connection, with no question and no undo.
  it("asks before removing a saved connection, with the focus on Cancel", async () => {
    const removeSaved = vi.fn();
    useConnectionStore.setState({ saved: [rec("a"), rec("b")], activeIds: [], removeSaved });
    view = await render(<ConnectionList onEdit={() => undefined} />);
    await clickAction("a", "Remove");
    const question = document.querySelector('[role="dialog"][aria-label="Remove connection"]');
    expect(question?.querySelector('[data-testid="remove-question"]')?.textContent).toBe('Remove the saved connection "Conn a"? This cannot be undone.');
    expect(document.activeElement?.textContent).toBe("Cancel");
    expect(removeSaved).not.toHaveBeenCalled();
    await click(document.activeElement);
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(removeSaved).not.toHaveBeenCalled();

    await clickAction("a", "Remove");
    await click([...document.querySelectorAll('[role="dialog"] button')].find((button) => button.textContent === "Remove"));
    expect(removeSaved).toHaveBeenCalledExactlyOnceWith("a");
    expect(document.querySelector('[role="dialog"]')).toBeNull();
  });
});
