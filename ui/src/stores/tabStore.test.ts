// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { QueryResult } from "../lib/bridge/types";
import { editKeyOf } from "../lib/cells/editKeys";
import { replyRows } from "../test/replyRows";

const executeQuery = vi.fn();
const getRows = vi.fn();
const listColumns = vi.fn();
vi.mock(import("../lib/bridge/commands"), async (importOriginal) => ({
  ...(await importOriginal()),
  executeQuery: (...args: unknown[]) => executeQuery(...args),
  getRows: (...args: unknown[]) => getRows(...args),
  listColumns: (...args: unknown[]) => listColumns(...args),
}));

type Deferred<T> = { promise: Promise<T>; resolve: (v: T) => void; reject: (e: unknown) => void };
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const result = (rows: number, columns = ["a"]): QueryResult => ({
  columns: columns.map((name) => ({ name, dataType: "int", isNullable: true, isPrimaryKey: false })),
  rows: replyRows(Array.from({ length: rows }, (_, i) => [i])),
  affectedRows: 0,
  executionTimeMs: 1,
});

// A fresh page: the counter starts again at 0.
async function freshStores() {
  vi.resetModules();
  const tabs = await import("./tabStore");
  const connections = await import("./connectionStore");
  const layout = await import("./layoutStore");
  return { tabs: tabs.useTabStore, connections: connections.useConnectionStore, layout: layout.useLayoutStore, module: tabs };
}

let stores: Awaited<ReturnType<typeof freshStores>>;
const state = () => stores.tabs.getState();
const ids = () => state().tabs.map((tab) => tab.id);
const tab = (id: string) => state().tabs.find((t) => t.id === id)!;

beforeEach(async () => {
  executeQuery.mockReset();
  getRows.mockReset();
  getRows.mockResolvedValue(result(1));
  listColumns.mockReset();
  stores = await freshStores();
});

function openQueryTabs(count: number) {
  for (let i = 0; i < count; i += 1) state().addTab("c1");
}

describe("numbering", () => {
  it("numbers from 1 and never reuses a number", () => {
    state().addTab("c1");
    expect(tab("tab-1").title).toBe("Query 1");
    state().removeTab("tab-1");
    state().addTab("c1");
    expect(ids()).toEqual(["tab-2"]);
    expect(tab("tab-2").title).toBe("Query 2");
  });

  it("counts table tabs and copies too", async () => {
    state().addTab("c1");
    await state().openTableTab("c1", "main", "users");
    state().addTab("c1", "");
    expect(tab("tab-3").title).toBe("Query 3");
    state().duplicateTab("tab-1");
    expect(ids()).toEqual(["tab-1", "tab-4", "tab-2", "tab-3"]);
  });

  it("keeps a given title and database", () => {
    state().addTab("c1", "Query - local", "shop");
    expect(tab("tab-1")).toMatchObject({ title: "Query - local", database: "shop", mode: "query", viewMode: "table", query: "", page: 0 });
    state().addTab("c1");
    expect("database" in tab("tab-2")).toBe(false);
  });
});

describe("removing a tab", () => {
  it.each([
    ["the active middle tab activates its right neighbour", "tab-2", "tab-2", "tab-3"],
    ["the active last tab activates the new last", "tab-3", "tab-3", "tab-2"],
    ["an inactive tab keeps the active one", "tab-1", "tab-3", "tab-1"],
  ])("%s", (_name, active, removed, expected) => {
    openQueryTabs(3);
    state().setActiveTab(active);
    state().removeTab(removed);
    expect(state().activeTabId).toBe(expected);
  });

  it("removing the only tab leaves none active", () => {
    openQueryTabs(1);
    state().removeTab("tab-1");
    expect(state()).toMatchObject({ tabs: [], activeTabId: null });
  });
});

describe("closing ranges", () => {
  it.each([
    ["right of the last changes nothing", "closeTabsToRight", "tab-3", "tab-2", ["tab-1", "tab-2", "tab-3"], "tab-2"],
    ["left of the first changes nothing", "closeTabsToLeft", "tab-1", "tab-2", ["tab-1", "tab-2", "tab-3"], "tab-2"],
    ["right with a tab further right active", "closeTabsToRight", "tab-1", "tab-3", ["tab-1"], "tab-1"],
    ["right keeps an active tab that remains", "closeTabsToRight", "tab-2", "tab-1", ["tab-1", "tab-2"], "tab-1"],
    ["left with a tab further left active", "closeTabsToLeft", "tab-2", "tab-1", ["tab-2", "tab-3"], "tab-2"],
    ["others keeps one and activates it", "closeOtherTabs", "tab-2", "tab-3", ["tab-2"], "tab-2"],
    ["right of an unknown tab changes nothing", "closeTabsToRight", "tab-9", "tab-3", ["tab-1", "tab-2", "tab-3"], "tab-3"],
  ] as const)("%s", (_name, operation, target, active, remaining, expectedActive) => {
    openQueryTabs(3);
    state().setActiveTab(active);
    state()[operation](target);
    expect(ids()).toEqual(remaining);
    expect(state().activeTabId).toBe(expectedActive);
  });

  it("close all empties the strip", () => {
    openQueryTabs(2);
    state().closeAllTabs();
    expect(state()).toMatchObject({ tabs: [], activeTabId: null });
  });
});

describe("duplicating", () => {
  it("copies a query tab without its result, right after it, active", async () => {
    openQueryTabs(2);
    state().updateQuery("tab-1", "SELECT 1");
    state().setTabSavedQueryId("tab-1", "sq-1");
    executeQuery.mockResolvedValue(result(2));
    await state().executeQuery("tab-1");
    state().duplicateTab("tab-1");
    expect(ids()).toEqual(["tab-1", "tab-3", "tab-2"]);
    expect(tab("tab-3")).toMatchObject({ title: "Query 1 (copy)", query: "SELECT 1", result: null, savedQueryId: "sq-1", isExecuting: false, error: null });
    expect(state().activeTabId).toBe("tab-3");
  });

  it("a table tab's copy shows the same rows at once", async () => {
    await state().openTableTab("c1", "main", "users");
    state().duplicateTab("tab-1");
    expect(tab("tab-2").result).toBe(tab("tab-1").result);
    expect(tab("tab-2")).toMatchObject({ mode: "table", tableName: "users", database: "main", title: "users (copy)" });
  });

  it("starts with nothing pending and leaves the source's changes in the source", async () => {
    await state().openTableTab("c1", "main", "users");
    const edits = { [editKeyOf({ id: 7 }, "name")]: "x" };
    state().setTabPendingEdits("tab-1", edits);
    state().setTabPendingInserts("tab-1", [{ name: "new" }]);
    state().setTabApplyError("tab-1", "Apply failed: refused");
    state().duplicateTab("tab-1");
    expect(tab("tab-2")).not.toHaveProperty("pendingEdits");
    expect(tab("tab-2")).not.toHaveProperty("pendingInserts");
    expect(tab("tab-2")).not.toHaveProperty("applyError");
    expect(tab("tab-1")).toMatchObject({ pendingEdits: edits, pendingInserts: [{ name: "new" }], applyError: "Apply failed: refused" });
  });
});

describe("table tabs", () => {
  it("opens with the first page and only switches to an existing one", async () => {
    await state().openTableTab("c1", "main", "users");
    expect(getRows).toHaveBeenCalledWith("c1", "main", "users", 100, 0, []);
    state().addTab("c1");
    await state().openTableTab("c1", "main", "users");
    expect(getRows).toHaveBeenCalledTimes(1);
    expect(state().activeTabId).toBe("tab-1");
    await state().openTableTab("c1", "main", "Users");
    expect(ids()).toEqual(["tab-1", "tab-2", "tab-3"]);
  });

  it("a MongoDB collection opens in the document view", async () => {
    stores.connections.setState({ activeConfigs: { m1: { id: "m1", name: "m", driver: "mongodb", host: "", port: 0, username: "", password: "" } } });
    await state().openTableTab("m1", "db", "orders");
    expect(tab("tab-1").viewMode).toBe("document");
  });

  it("paging past the end keeps the previous column headers", async () => {
    await state().openTableTab("c1", "main", "users");
    getRows.mockResolvedValue({ columns: [], rows: [], affectedRows: 0, executionTimeMs: 2 });
    await state().loadTablePage("tab-1", 5);
    expect(getRows).toHaveBeenLastCalledWith("c1", "main", "users", 100, 500, []);
    expect(tab("tab-1").result).toMatchObject({ columns: [{ name: "a" }], rows: [], executionTimeMs: 2 });
  });

  describe("a table without rows", () => {
    const empty = (): QueryResult => ({ columns: [], rows: replyRows([]), affectedRows: 0, executionTimeMs: 1 });
    const listed = [
      { name: "id", dataType: "INTEGER", isNullable: false, isPrimaryKey: true, hasDefault: true },
      { name: "name", dataType: "TEXT", isNullable: true, isPrimaryKey: false },
    ];
    const config = (driver: string) => ({ id: "c1", name: "c", driver, host: "", port: 0, username: "", password: "" }) as never;

    it.each<[string, string, () => void, string[], boolean]>([
      ["SQLite shows its column list", "sqlite", () => listColumns.mockResolvedValue(listed), ["id", "name"], true],
      ["PostgreSQL shows its column list", "postgres", () => listColumns.mockResolvedValue(listed), ["id", "name"], true],
      ["a failed column list still shows the page", "mariadb", () => listColumns.mockRejectedValue("Database error: gone"), [], true],
      ["a MongoDB collection asks for none", "mongodb", () => listColumns.mockResolvedValue(listed), [], false],
    ])("%s", async (_name, driver, answer, shown, asked) => {
      stores.connections.setState({ activeConfigs: { c1: config(driver) } });
      answer();
      getRows.mockResolvedValue(empty());
      await state().openTableTab("c1", "main", "users");
      expect(tab("tab-1").result?.columns.map((column) => column.name)).toEqual(shown);
      expect(tab("tab-1")).toMatchObject({ error: null, isExecuting: false });
      expect(listColumns.mock.calls).toEqual(asked ? [["c1", "main", "users"]] : []);
    });

    it("keeps the flags the column list gives, and a page with rows asks for none", async () => {
      stores.connections.setState({ activeConfigs: { c1: config("sqlite") } });
      listColumns.mockResolvedValue(listed);
      getRows.mockResolvedValue(empty());
      await state().openTableTab("c1", "main", "users");
      expect(tab("tab-1").result?.columns).toEqual(listed);
      getRows.mockResolvedValue(result(1));
      await state().refreshTableTab("tab-1");
      expect(listColumns).toHaveBeenCalledTimes(1);
    });
  });

  it("a failed page keeps the requested page; a refresh clears the error when it starts", async () => {
    await state().openTableTab("c1", "main", "users");
    getRows.mockRejectedValueOnce("Database error: gone");
    await state().loadTablePage("tab-1", 2);
    expect(tab("tab-1")).toMatchObject({ page: 2, error: "Database error: gone", isExecuting: false });
    const pending = deferred<QueryResult>();
    getRows.mockReturnValueOnce(pending.promise);
    state().setTabFilters("tab-1", [{ logic: "AND", column: "a", operator: "gt", value: "1" }]);
    const refresh = state().refreshTableTab("tab-1");
    expect(tab("tab-1")).toMatchObject({ error: null, isExecuting: true });
    expect(getRows).toHaveBeenLastCalledWith("c1", "main", "users", 100, 200, [{ logic: "AND", column: "a", operator: "gt", value: "1" }]);
    pending.resolve(result(3));
    await refresh;
    expect(tab("tab-1").result?.rows).toHaveLength(3);
  });
});

describe("filters start again at the first page", () => {
  const byId = { logic: "AND", column: "a", operator: "eq", value: "5" } as const;

  it.each([
    ["applying conditions", [byId]],
    ["clearing them", []],
  ])("%s on page 3 asks for the first page with them", async (_name, filters) => {
    await state().openTableTab("c1", "main", "users");
    await state().loadTablePage("tab-1", 2);
    await state().applyTabFilters("tab-1", [...filters]);
    expect(getRows).toHaveBeenLastCalledWith("c1", "main", "users", 100, 0, filters);
    expect(tab("tab-1")).toMatchObject({ page: 0, filters });
  });

  it("the quick filter of a table tab on a later page goes back to the first page, once", async () => {
    await state().openTableTab("c1", "main", "users");
    await state().loadTablePage("tab-1", 2);
    await state().applyTabQuickFilter("tab-1", "r");
    await state().applyTabQuickFilter("tab-1", "ro");
    expect(getRows).toHaveBeenCalledTimes(3);
    expect(getRows).toHaveBeenLastCalledWith("c1", "main", "users", 100, 0, []);
    expect(tab("tab-1")).toMatchObject({ page: 0, filter: "ro" });
  });

  it("the quick filter of a query tab only narrows the rows shown", async () => {
    openQueryTabs(1);
    await state().applyTabQuickFilter("tab-1", "x");
    expect(tab("tab-1").filter).toBe("x");
    expect(getRows).not.toHaveBeenCalled();
  });
});

describe("query runs", () => {
  it.each([
    ["only blanks", "  \n\t "],
    ["empty", ""],
  ])("a text of %s sends nothing and keeps the results folded", async (_name, text) => {
    openQueryTabs(1);
    stores.layout.getState().setResultsCollapsed(true);
    state().updateQuery("tab-1", text);
    await state().executeQuery("tab-1");
    expect(executeQuery).not.toHaveBeenCalled();
    expect(stores.layout.getState().resultsCollapsed).toBe(true);
  });

  it.each([
    ["an empty database as none", "", null],
    ["no database as none", undefined, null],
    ["a database as given", "shop", "shop"],
  ])("sends %s", async (_name, database, sent) => {
    state().addTab("c1", undefined, database);
    state().updateQuery("tab-1", " SELECT 1 ");
    executeQuery.mockResolvedValue(result(1));
    await state().executeQuery("tab-1");
    expect(executeQuery).toHaveBeenCalledWith("c1", " SELECT 1 ", sent);
  });

  it("runs a selection without changing the text and shows the results panel", async () => {
    openQueryTabs(1);
    stores.layout.getState().setResultsCollapsed(true);
    state().updateQuery("tab-1", "SELECT 1; SELECT 2");
    executeQuery.mockResolvedValue(result(1));
    await state().executeQueryWithText("tab-1", "SELECT 2");
    expect(executeQuery).toHaveBeenCalledWith("c1", "SELECT 2", null);
    expect(tab("tab-1").query).toBe("SELECT 1; SELECT 2");
    expect(stores.layout.getState().resultsCollapsed).toBe(false);
  });

  it("a failure lands in the tab and drops the previous run's result and counts", async () => {
    openQueryTabs(1);
    state().updateQuery("tab-1", "q");
    executeQuery.mockResolvedValueOnce({ ...result(0, []), affectedRows: 3 });
    await state().executeQuery("tab-1");
    executeQuery.mockRejectedValueOnce("Connection not found: c1");
    await state().executeQuery("tab-1");
    expect(tab("tab-1")).toMatchObject({ error: "Connection not found: c1", isExecuting: false, result: null });
  });

  it("a run under way shows no earlier result or count as its own", async () => {
    openQueryTabs(1);
    state().updateQuery("tab-1", "q");
    executeQuery.mockResolvedValueOnce(result(4));
    await state().executeQuery("tab-1");
    const pending = deferred<QueryResult>();
    executeQuery.mockReturnValueOnce(pending.promise);
    const run = state().executeQuery("tab-1");
    expect(tab("tab-1")).toMatchObject({ isExecuting: true, result: null });
    pending.resolve(result(2));
    await run;
    expect(tab("tab-1").result?.rows).toHaveLength(2);
  });

  it("a cancelled run says so, shows no earlier result as its own, and drops its reply", async () => {
    openQueryTabs(1);
    state().updateQuery("tab-1", "q");
    executeQuery.mockResolvedValueOnce(result(4));
    await state().executeQuery("tab-1");
    const pending = deferred<QueryResult>();
    executeQuery.mockReturnValueOnce(pending.promise);
    const run = state().executeQuery("tab-1");
    state().cancelQuery("tab-1");
    expect(tab("tab-1")).toMatchObject({ result: null, isExecuting: false, error: null, runCancelled: true });
    pending.resolve(result(9));
    await run;
    expect(tab("tab-1")).toMatchObject({ result: null, isExecuting: false, error: null, runCancelled: true });
    // The next run no longer carries the notice.
    executeQuery.mockResolvedValueOnce(result(2));
    await state().executeQuery("tab-1");
    expect(tab("tab-1")).toMatchObject({ runCancelled: false });
    expect(tab("tab-1").result?.rows).toHaveLength(2);
  });

  it.each([
    ["finished", (run: Deferred<QueryResult>) => run.resolve(result(9)), { error: null }],
    ["failed", (run: Deferred<QueryResult>) => run.reject("Database error: canceling statement"), { error: "Database error: canceling statement" }],
  ])("a cancelled run that has since %s says it ended, still without its rows", async (_, end, said) => {
    openQueryTabs(1);
    state().updateQuery("tab-1", "q");
    const pending = deferred<QueryResult>();
    executeQuery.mockReturnValueOnce(pending.promise);
    const run = state().executeQuery("tab-1");
    state().cancelQuery("tab-1");
    expect(tab("tab-1").cancelledRunEnd).toBeUndefined();
    end(pending);
    await run;
    expect(tab("tab-1")).toMatchObject({ result: null, error: null, runCancelled: true, cancelledRunEnd: said });
  });

  it("a cancelled run's late end is not said once another request has started, nor at the next cancel", async () => {
    openQueryTabs(1);
    state().updateQuery("tab-1", "q");
    const first = deferred<QueryResult>();
    const second = deferred<QueryResult>();
    executeQuery.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const runs = [state().executeQuery("tab-1")];
    state().cancelQuery("tab-1");
    runs.push(state().executeQuery("tab-1"));
    first.resolve(result(1));
    state().cancelQuery("tab-1");
    await runs[0];
    expect(tab("tab-1").cancelledRunEnd).toBeUndefined();
    second.resolve(result(2));
    await runs[1];
    expect(tab("tab-1").cancelledRunEnd).toEqual({ error: null });
  });
});

describe("stale replies", () => {
  it("only the newest request's reply is applied, whatever the order of arrival", async () => {
    openQueryTabs(1);
    state().updateQuery("tab-1", "q");
    const first = deferred<QueryResult>();
    const second = deferred<QueryResult>();
    executeQuery.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const runs = [state().executeQuery("tab-1"), state().executeQuery("tab-1")];
    second.resolve(result(2));
    await runs[1];
    first.resolve(result(1));
    await runs[0];
    expect(tab("tab-1").result?.rows).toHaveLength(2);
    expect(tab("tab-1").isExecuting).toBe(false);
  });

  it("an older reply arriving first leaves the tab running", async () => {
    await state().openTableTab("c1", "main", "users");
    const first = deferred<QueryResult>();
    const second = deferred<QueryResult>();
    getRows.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const loads = [state().loadTablePage("tab-1", 1), state().loadTablePage("tab-1", 2)];
    first.reject("Database error: old");
    await loads[0];
    expect(tab("tab-1")).toMatchObject({ isExecuting: true, error: null, page: 2 });
    second.resolve(result(5));
    await loads[1];
    expect(tab("tab-1")).toMatchObject({ isExecuting: false, error: null });
  });

  it.each([
    ["removed", (id: string) => state().removeTab(id)],
    ["closed with all others", () => state().closeAllTabs()],
    ["closed as another's other", () => state().closeOtherTabs("tab-2")],
  ])("a reply for a tab %s meanwhile changes nothing", async (_name, close) => {
    openQueryTabs(2);
    state().updateQuery("tab-1", "q");
    const pending = deferred<QueryResult>();
    executeQuery.mockReturnValueOnce(pending.promise);
    const run = state().executeQuery("tab-1");
    close("tab-1");
    const before = state().tabs;
    pending.resolve(result(1));
    await run;
    expect(state().tabs).toBe(before);
  });
});

describe("setters", () => {
  it("replace one field on a new record and leave the others the same objects", () => {
    openQueryTabs(2);
    const untouched = tab("tab-2");
    const edits = { [editKeyOf({ id: 1 }, "name")]: "x" };
    state().setTabPendingEdits("tab-1", edits);
    expect(tab("tab-1").pendingEdits).toEqual(edits);
    expect(tab("tab-2")).toBe(untouched);
  });

  it("change nothing for an unknown id", () => {
    openQueryTabs(1);
    const before = state().tabs;
    state().updateQuery("tab-9", "x");
    state().setActiveTab("tab-9");
    expect(state().tabs).toBe(before);
    expect(state().activeTabId).toBe("tab-1");
  });

  it("requestInsertRow raises the signal once per call", () => {
    state().requestInsertRow();
    state().requestInsertRow();
    expect(state().insertSignal).toBe(2);
  });
});
