// Single and bulk row deletes: what is sent, kept and reloaded on each
// outcome.
import { describe, expect, it } from "vitest";
import { ExactNumber } from "../../../lib/bridge/exactJson";
import type { JsonObject } from "../../../lib/bridge/types";
import type { Tab } from "../../../stores/tabStore";
import { editKeyOf } from "../../../lib/cells/editKeys";
import { deleteRows, deleteSingleRow, NO_KEY_BULK, NO_KEY_SINGLE, type RowDeleteDeps, type RowToDelete } from "./rowDeletes";

type Deferred = { promise: Promise<null>; resolve: () => void; reject: (error: unknown) => void };
function deferred(): Deferred {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<null>((res, rej) => ((resolve = () => res(null)), (reject = rej)));
  return { promise, resolve, reject };
}

const tableTab = (id: string, patch: Partial<Tab> = {}): Tab => ({
  id,
  connectionId: "c1",
  title: "items",
  mode: "table",
  viewMode: "table",
  query: "",
  result: null,
  isExecuting: false,
  error: null,
  database: "main",
  page: 0,
  tableName: "items",
  ...patch,
});

const row = (position: number, id: JsonObject[string] = position + 1): RowToDelete => ({ position, keyValues: { id } });
const edit = (id: JsonObject[string], column: string) => editKeyOf({ id }, column);

// A command client whose answers the test gives one by one, and a TabStore
// that records what the runner wrote to which tab.
function fixture(tabs: Tab[], activeTabId: string | null = tabs[0]?.id ?? null) {
  const sent: { args: unknown[]; answer: Deferred }[] = [];
  const state = { tabs, activeTabId };
  const refreshed: string[] = [];
  const marks: string[] = [];
  const deps: RowDeleteDeps = {
    client: {
      deleteRow: (...args) => {
        const answer = deferred();
        sent.push({ args, answer });
        return answer.promise;
      },
    },
    tabs: {
      activeTabId: () => state.activeTabId,
      tab: (id) => state.tabs.find((tab) => tab.id === id),
      setTabPendingEdits: (id, pendingEdits) => (state.tabs = state.tabs.map((tab) => (tab.id === id ? { ...tab, pendingEdits } : tab))),
      setTabApplyError: (id, applyError) => (state.tabs = state.tabs.map((tab) => (tab.id === id ? { ...tab, applyError } : tab))),
      refreshTableTab: (id) => refreshed.push(id),
    },
    marks: {
      mark: (positions) => marks.push(`+${positions.join(",")}`),
      unmark: (positions) => marks.push(`-${positions.join(",")}`),
    },
  };
  const tab = (id: string) => state.tabs.find((entry) => entry.id === id)!;
  // Lets the runner reach its next await.
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { deps, sent, state, refreshed, marks, tab, settle };
}

describe("single delete", () => {
  it("refuses a row without key values, sends nothing and keeps everything", async () => {
    const edits = { [edit(1, "name")]: "x" };
    const f = fixture([tableTab("t1", { pendingEdits: edits, applyError: "old" })]);
    expect(await deleteSingleRow(f.deps, "t1", { position: 0, keyValues: null })).toEqual({ kind: "refused" });
    expect(f.tab("t1").applyError).toBe(NO_KEY_SINGLE);
    expect(f.tab("t1").pendingEdits).toBe(edits);
    expect([f.sent.length, f.refreshed, f.marks]).toEqual([0, [], []]);
  });

  it("on success drops only the deleted record's edits, also those made while it ran, and reloads", async () => {
    const f = fixture([tableTab("t1", { pendingEdits: { [edit(2, "name")]: "a", [edit(3, "name")]: "b", [edit(2, "note")]: "" }, applyError: "old" })]);
    const running = deleteSingleRow(f.deps, "t1", row(1, 2));
    expect(f.tab("t1").applyError).toBeNull();
    expect(f.marks).toEqual(["+1"]);
    expect(f.sent[0].args).toEqual(["c1", "main", "items", { id: 2 }]);
    // The user edits another row meanwhile.
    f.deps.tabs.setTabPendingEdits("t1", { ...f.tab("t1").pendingEdits, [edit(4, "name")]: "c" });
    f.sent[0].answer.resolve();
    expect(await running).toEqual({ kind: "done", deleted: [1] });
    expect(Object.keys(f.tab("t1").pendingEdits!)).toEqual([edit(3, "name"), edit(4, "name")]);
    expect(f.marks).toEqual(["+1", "-1"]);
    expect(f.refreshed).toEqual(["t1"]);
  });

  it("on failure shows the error, keeps the edits and does not reload", async () => {
    const edits = { [edit(1, "name")]: "a" };
    const f = fixture([tableTab("t1", { pendingEdits: edits })]);
    const running = deleteSingleRow(f.deps, "t1", row(0));
    f.sent[0].answer.reject("Database error: row is referenced");
    expect(await running).toEqual({ kind: "failed", deleted: [] });
    expect(f.tab("t1").applyError).toBe("Delete failed: Database error: row is referenced");
    expect(f.tab("t1").pendingEdits).toBe(edits);
    expect(f.refreshed).toEqual([]);
    expect(f.marks).toEqual(["+0", "-0"]);
  });

  it("matches a big integer key digit for digit", async () => {
    const big = new ExactNumber("18446744073709551615");
    const near = new ExactNumber("18446744073709551614");
    const f = fixture([tableTab("t1", { pendingEdits: { [edit(big, "a")]: "1", [edit(near, "a")]: "2" } })]);
    const running = deleteSingleRow(f.deps, "t1", row(0, big));
    f.sent[0].answer.resolve();
    await running;
    expect(Object.keys(f.tab("t1").pendingEdits!)).toEqual([edit(near, "a")]);
  });

  it.each([
    ["a query tab", tableTab("t1", { mode: "query" })],
    ["no database", tableTab("t1", { database: undefined })],
    ["no table name", tableTab("t1", { tableName: undefined })],
    ["no connection", tableTab("t1", { connectionId: "" })],
  ])("does nothing in %s", async (_name, tab) => {
    const f = fixture([{ ...tab, applyError: "old" }]);
    expect(await deleteSingleRow(f.deps, "t1", row(0))).toEqual({ kind: "skipped" });
    expect([f.sent.length, f.tab("t1").applyError, f.marks]).toEqual([0, "old", []]);
  });

  it("does nothing without an active tab", async () => {
    const f = fixture([tableTab("t1")], null);
    expect(await deleteSingleRow(f.deps, "t1", row(0))).toEqual({ kind: "skipped" });
    expect(f.sent.length).toBe(0);
  });

  it("writes its outcome to the tab it started on after the active tab changed", async () => {
    const other = { [edit(1, "name")]: "other tab" };
    const f = fixture([tableTab("t1", { pendingEdits: { [edit(1, "name")]: "a" } }), tableTab("t2", { pendingEdits: other })]);
    const first = deleteSingleRow(f.deps, "t1", row(0));
    f.state.activeTabId = "t2";
    f.sent[0].answer.resolve();
    await first;
    expect(f.tab("t1").pendingEdits).toEqual({});
    expect(f.tab("t2").pendingEdits).toBe(other);
    expect(f.refreshed).toEqual(["t1"]);

    const second = deleteSingleRow(f.deps, "t1", row(1));
    f.state.activeTabId = "t2";
    f.sent[1].answer.reject("gone");
    await second;
    expect([f.tab("t1").applyError, f.tab("t2").applyError]).toEqual(["Delete failed: gone", undefined]);
  });
});

describe("bulk delete", () => {
  it("refuses when any selected row has no key values, sending nothing", async () => {
    const f = fixture([tableTab("t1")]);
    const rows = [row(0), { position: 1, keyValues: null }];
    expect(await deleteRows(f.deps, "t1", rows)).toEqual({ kind: "refused" });
    expect(f.tab("t1").applyError).toBe(NO_KEY_BULK);
    expect([f.sent.length, f.refreshed, f.marks]).toEqual([0, [], []]);
  });

  it("sends one command at a time in the order given, hidden rows included", async () => {
    // Position 7 is hidden by the quick filter and was selected first.
    const edits = { [edit(8, "a")]: "x", [edit(1, "a")]: "y", [edit(50, "a")]: "kept" };
    const f = fixture([tableTab("t1", { pendingEdits: edits })]);
    const running = deleteRows(f.deps, "t1", [row(7), row(0), row(3)]);
    expect(f.marks).toEqual(["+7,0,3"]);
    for (const expected of [8, 1, 4]) {
      await f.settle();
      expect(f.sent.length).toBe([8, 1, 4].indexOf(expected) + 1);
      expect(f.sent.at(-1)!.args[3]).toEqual({ id: expected });
      f.sent.at(-1)!.answer.resolve();
    }
    expect(await running).toEqual({ kind: "done", deleted: [7, 0, 3] });
    expect(f.tab("t1").pendingEdits).toEqual({ [edit(50, "a")]: "kept" });
    expect(f.marks).toEqual(["+7,0,3", "-7,0,3"]);
    expect(f.refreshed).toEqual(["t1"]);
  });

  it("stops at a refused second of three: the first stays deleted, no third is sent, the tab reloads", async () => {
    const edits = { [edit(2, "a")]: "second", [edit(3, "a")]: "third", [edit(9, "a")]: "unselected" };
    const f = fixture([tableTab("t1", { pendingEdits: edits })]);
    const running = deleteRows(f.deps, "t1", [row(0), row(1), row(2)]);
    f.sent[0].answer.resolve();
    await f.settle();
    f.sent[1].answer.reject("Database error: locked");
    expect(await running).toEqual({ kind: "failed", deleted: [0] });
    expect(f.sent.length).toBe(2);
    expect(f.tab("t1").applyError).toBe("Delete failed: Database error: locked");
    // The rows not deleted keep their edits (the first row had none).
    expect(f.tab("t1").pendingEdits).toBe(edits);
    expect(f.marks).toEqual(["+0,1,2", "-0,1,2"]);
    expect(f.refreshed).toEqual(["t1"]);
  });

  it("drops the edits of a row deleted before the refusal, since its record is gone", async () => {
    const f = fixture([tableTab("t1", { pendingEdits: { [edit(1, "a")]: "gone", [edit(2, "a")]: "kept" } })]);
    const running = deleteRows(f.deps, "t1", [row(0), row(1)]);
    f.sent[0].answer.resolve();
    await f.settle();
    f.sent[1].answer.reject("no");
    await running;
    expect(f.tab("t1").pendingEdits).toEqual({ [edit(2, "a")]: "kept" });
  });

  it("keeps its tab when the user moves to another one meanwhile", async () => {
    const f = fixture([tableTab("t1", { pendingEdits: { [edit(1, "a")]: "x" } }), tableTab("t2", { pendingEdits: { [edit(1, "a")]: "y" } })]);
    const running = deleteRows(f.deps, "t1", [row(0), row(1)]);
    f.state.activeTabId = "t2";
    f.sent[0].answer.resolve();
    await f.settle();
    f.sent[1].answer.resolve();
    await running;
    expect(f.sent.every((entry) => entry.args[2] === "items")).toBe(true);
    expect(f.tab("t1").pendingEdits).toEqual({});
    expect(f.tab("t2").pendingEdits).toEqual({ [edit(1, "a")]: "y" });
    expect(f.refreshed).toEqual(["t1"]);
  });
});
