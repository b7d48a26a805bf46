// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DriverType, QueryResult } from "../../../lib/bridge/types";
import { useTabStore, type Tab } from "../../../stores/tabStore";
import { render, type Rendered } from "../../../test/domTestKit";
import { editKeyOf } from "../../../lib/cells/editKeys";
import { planApply } from "./applyPlan";
import { withoutInsert } from "./pendingEdits";
import { insertIdOf } from "../../../lib/cells/pendingChanges";
import { useGridEditing, type GridEditing } from "./useGridEditing";
import { runInsertAction } from "./useInsertSignal";
import { replyRows } from "../../../test/replyRows";

const result: QueryResult = {
  columns: [
    { name: "id", dataType: "integer", isNullable: false, isPrimaryKey: true },
    { name: "name", dataType: "text", isNullable: true, isPrimaryKey: false },
  ],
  rows: replyRows([[1, "ann"]]),
  affectedRows: 0,
  executionTimeMs: 0,
};
const tableTab = (id: string): Tab => ({
  id,
  connectionId: "c1",
  title: id,
  mode: "table",
  viewMode: "table",
  query: "",
  result,
  isExecuting: false,
  error: null,
  database: "main",
  page: 0,
  tableName: "people",
});

let editing: GridEditing;
function Probe({ tab }: { tab: Tab }) {
  editing = useGridEditing(tab, result, true);
  return null;
}

// Drawn again from the store after each change, as the real grid is.
function StoreProbe({ id }: { id: string }) {
  return <Probe tab={useTabStore((state) => state.tabs.find((tab) => tab.id === id))!} />;
}

let view: Rendered | null = null;
beforeEach(() => useTabStore.setState({ tabs: [tableTab("tab-1"), tableTab("tab-2")], activeTabId: "tab-1" }));
afterEach(() => {
  view?.unmount();
  view = null;
});
const pending = (id: string) => useTabStore.getState().tabs.find((tab) => tab.id === id)!.pendingEdits;

describe("the grid's editors", () => {
  it("commit into the tab they opened on, even after the active tab changed", async () => {
    view = await render(<Probe tab={tableTab("tab-1")} />);
    await act(async () => editing.openInCell({ row: 0, col: 1 }));
    act(() => useTabStore.getState().setActiveTab("tab-2"));
    await act(async () => editing.saveInCell("anna"));
    expect(pending("tab-1")).toEqual({ [editKeyOf({ id: 1 }, "name")]: "anna" });
    expect(pending("tab-2")).toBeUndefined();
  });

  it("start from the tab's current edits in the store, not the ones last drawn", async () => {
    view = await render(<Probe tab={tableTab("tab-1")} />);
    const other = editKeyOf({ id: 9 }, "name");
    act(() => useTabStore.getState().setTabPendingEdits("tab-1", { [other]: "kept" }));
    await act(async () => editing.setNull([{ row: 0, col: 1 }]));
    expect(pending("tab-1")).toEqual({ [other]: "kept", [editKeyOf({ id: 1 }, "name")]: null });
  });
});

describe("the insert-cell editor", () => {
  const insertsOf = (id: string) => useTabStore.getState().tabs.find((tab) => tab.id === id)!.pendingInserts ?? [];

  it("stays on its insert row when a row above it leaves the list while it is open", async () => {
    view = await render(<StoreProbe id="tab-1" />);
    for (const text of ["first", "second", "third"]) {
      await act(async () => editing.addInsertRow());
      const index = insertsOf("tab-1").length - 1;
      await act(async () => editing.openInsertCell(index, "name"));
      await act(async () => editing.saveInsertCell(text));
    }
    await act(async () => editing.openInsertCell(1, "name"));
    // An Apply running meanwhile inserts the first row and takes it off.
    const [inserted, second, third] = insertsOf("tab-1");
    act(() => useTabStore.getState().setTabPendingInserts("tab-1", withoutInsert(insertsOf("tab-1"), insertIdOf(inserted))));
    expect(editing.insertCell).toEqual({ index: 0, column: "name" });
    await act(async () => editing.saveInsertCell("second, retyped"));
    const after = insertsOf("tab-1");
    expect(after.map((row) => row.name)).toEqual(["second, retyped", "third"]);
    expect(after.map(insertIdOf)).toEqual([insertIdOf(second), insertIdOf(third)]);
  });
});

describe("the insert signal", () => {
  const docTab = (tableName?: string): Tab => ({ ...tableTab("tab-1"), viewMode: "document", tableName });
  const cases: [string, Tab, DriverType, string, number, boolean][] = [
    ["table view adds an insert row", tableTab("tab-1"), "sqlite", "table", 1, false],
    ["document view of a SQL table switches to table view and adds one", docTab("people"), "sqlite", "table", 1, false],
    ["document view of a collection opens the new-document editor", docTab("orders"), "mongodb", "document", 0, true],
    ["a query tab does nothing", { ...tableTab("tab-1"), mode: "query" }, "postgres", "table", 0, false],
  ];
  it.each(cases)("%s", (_, tab, driver, viewMode, inserts, opened) => {
    useTabStore.setState({ tabs: [tab], activeTabId: tab.id });
    const openNewDocument = vi.fn();
    runInsertAction(tab, driver, result.columns, openNewDocument);
    const after = useTabStore.getState().tabs[0];
    expect(after.viewMode).toBe(viewMode);
    expect(after.pendingInserts ?? []).toEqual(inserts ? [{ id: "", name: "" }] : []);
    expect(openNewDocument).toHaveBeenCalledTimes(opened ? 1 : 0);
  });
});

describe("an Apply that outlives its grid", () => {
  // The native side holds every write's answer until the test gives it.
  let sent: string[] = [];
  let answers: ((envelope: string) => void)[] = [];
  beforeEach(() => {
    sent = [];
    answers = [];
    (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { ostrel: {} } };
    (window as unknown as { __ostrelBridge: unknown }).__ostrelBridge = {
      call: (message: string) => {
        sent.push(message);
        if (message.includes('"cmd":"get_rows"')) return Promise.resolve(`{"ok":true,"value":${JSON.stringify(result)}}`);
        return new Promise<string>((resolve) => answers.push(resolve));
      },
    };
  });
  const inserts = () => sent.filter((message) => message.includes('"cmd":"insert_row"')).length;

  it("still shows as running on a new grid of its tab, which cannot start a second one", async () => {
    view = await render(<StoreProbe id="tab-1" />);
    await act(async () => editing.addInsertRow());
    await act(async () => editing.openInsertCell(0, "name"));
    await act(async () => editing.saveInsertCell("bob"));
    let first: Promise<void> = Promise.resolve();
    await act(async () => {
      first = editing.apply();
    });
    expect(inserts()).toBe(1);
    // A switch of tabs and back, or a load, replaces the grid.
    view.unmount();
    view = await render(<StoreProbe id="tab-1" />);
    expect(editing.applying).toBe(true);
    await act(async () => editing.apply());
    expect(inserts()).toBe(1);
    await act(async () => {
      answers.forEach((answer) => answer('{"ok":true,"value":null}'));
      await first;
    });
    expect(editing.applying).toBe(false);
    expect(inserts()).toBe(1);
    expect(useTabStore.getState().tabs[0].pendingInserts).toEqual([]);
  });
});

describe("a Redis key's time to live", () => {
  const keys: QueryResult = {
    columns: [
      { name: "key", dataType: "String", isNullable: false, isPrimaryKey: true },
      { name: "value", dataType: "String", isNullable: true, isPrimaryKey: false },
      { name: "ttl", dataType: "Integer", isNullable: false, isPrimaryKey: false },
    ],
    rows: replyRows([["k", "v", 1000]]),
    affectedRows: 0,
    executionTimeMs: 0,
  };
  function RedisProbe({ id }: { id: string }) {
    editing = useGridEditing(useTabStore((state) => state.tabs.find((tab) => tab.id === id))!, keys, true, "redis");
    return <>{editing.dialogs}</>;
  }
  const tab = () => useTabStore.getState().tabs.find((entry) => entry.id === "tab-1")!;

  it("opens no in-cell or insert-cell editor, and a read-only value editor", async () => {
    view = await render(<RedisProbe id="tab-1" />);
    await act(async () => editing.openInCell({ row: 0, col: 2 }));
    expect(editing.inCell).toBeNull();
    await act(async () => editing.addInsertRow());
    await act(async () => editing.openInsertCell(0, "ttl"));
    expect(editing.insertCell).toBeNull();
    await act(async () => editing.openValueEditor({ row: 0, col: 2 }));
    expect(document.body.textContent).toContain("read-only");
    expect(document.body.textContent).toContain("Somente exibido — esta coluna não é gravada");
    expect(document.body.textContent).not.toContain("Sem chave primária");
  });

  it("opens no in-cell editor on a stored key and a read-only value editor, while an insert row takes a key", async () => {
    view = await render(<RedisProbe id="tab-1" />);
    await act(async () => editing.openInCell({ row: 0, col: 0 }));
    expect(editing.inCell).toBeNull();
    await act(async () => editing.openValueEditor({ row: 0, col: 0 }));
    expect(document.body.textContent).toContain("Somente exibida — a chave de uma linha gravada não muda");
    expect(document.body.textContent).not.toContain("Salvar");
    await act(async () => editing.addInsertRow());
    await act(async () => editing.openInsertCell(0, "key"));
    expect(editing.insertCell).toEqual({ index: 0, column: "key" });
  });

  it("sends an Apply of a value and an insert with nothing for the time to live typed beside them", async () => {
    view = await render(<RedisProbe id="tab-1" />);
    for (const [col, text] of [[1, "new"], [2, "5"]] as const) {
      await act(async () => editing.openInCell({ row: 0, col }));
      await act(async () => editing.saveInCell(text));
    }
    await act(async () => editing.addInsertRow());
    for (const [column, text] of [["key", "fresh"], ["value", "x"], ["ttl", "60"]]) {
      await act(async () => editing.openInsertCell(0, column));
      await act(async () => editing.saveInsertCell(text));
    }
    const outcome = planApply(tab().pendingEdits ?? {}, tab().pendingInserts ?? [], keys);
    expect(outcome).toMatchObject({ plan: { updates: [{ primaryKey: { key: "k" }, data: { value: "new" } }], inserts: [{ data: { key: "fresh", value: "x" } }] } });
    const plan = "plan" in outcome ? outcome.plan : null;
    expect(plan?.updates[0].data).not.toHaveProperty("ttl");
    expect(plan?.inserts[0].data).not.toHaveProperty("ttl");
  });
});
