// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { QueryResult } from "../../lib/bridge/types";
import { useConnectionStore } from "../../stores/connectionStore";
import { useTabStore, type Tab } from "../../stores/tabStore";
import { buttonByText, click, render, type, type Rendered } from "../../test/domTestKit";
import { replyRows } from "../../test/replyRows";
import { editKeyOf } from "../../lib/cells/editKeys";
import { ResultsGrid } from "./ResultsGrid";
import { ResultArea } from "../frame/ResultArea";

// An empty collection's page: no documents, so no columns either.
const EMPTY: QueryResult = { columns: [], rows: replyRows([]), affectedRows: 0, executionTimeMs: 3 };

const collectionTab = (viewMode: Tab["viewMode"], patch: Partial<Tab> = {}): Tab => ({
  id: "tab-1", connectionId: "m1", title: "people", mode: "table", viewMode, query: "", result: EMPTY,
  isExecuting: false, error: null, database: "shop", tableName: "people", page: 0, ...patch,
});

beforeAll(() => {
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

let view: Rendered | null = null;
beforeEach(() => {
  useConnectionStore.setState({ activeConfigs: { m1: { driver: "mongodb" } as never, s1: { driver: "sqlite" } as never } });
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const show = async (tab: Tab) => {
  useTabStore.setState({ tabs: [tab], activeTabId: tab.id });
  view = await render(<ResultsGrid result={tab.result!} />);
};
const pressInsert = () => act(() => useTabStore.getState().requestInsertRow());
const editor = () => document.querySelector('[data-testid="value-editor"]');
const pendingInserts = () => useTabStore.getState().tabs[0].pendingInserts ?? [];
const text = () => document.body.textContent ?? "";

describe("an empty MongoDB collection", () => {
  it.each<Tab["viewMode"]>(["document", "table"])("in the %s view, the toolbar's Insert opens the new-document editor once", async (viewMode) => {
    await show(collectionTab(viewMode));
    await pressInsert();
    expect(editor()).not.toBeNull();
    expect(document.querySelectorAll('[data-testid="value-editor"]')).toHaveLength(1);
    expect(pendingInserts()).toEqual([]);
    expect(useTabStore.getState().tabs[0].viewMode).toBe(viewMode);
  });

  it("the document view says there are none and offers Insert Document", async () => {
    await show(collectionTab("document"));
    expect(document.querySelector('[data-testid="document-empty"]')?.textContent).toBe("No documents.");
    expect(text()).not.toContain("match the filter");
    await click(buttonByText("Insert Document"));
    expect(editor()).not.toBeNull();
  });

  it("a document view with only pending insert rows says where they are", async () => {
    const columns = [{ name: "id", dataType: "integer", isNullable: false, isPrimaryKey: true }];
    await show(collectionTab("document", { connectionId: "s1", result: { ...EMPTY, columns }, pendingInserts: [{ id: "" }] }));
    expect(document.querySelector('[data-testid="document-empty"]')?.textContent).toBe("No documents.1 pending insert row, shown in the table view");
  });
});

describe("a cell's editor in a stored table", () => {
  const columns = ["id", "name", "qty"].map((name) => ({ name, dataType: name === "name" ? "text" : "integer", isNullable: name !== "id", isPrimaryKey: name === "id" }));
  const table: QueryResult = { columns, rows: replyRows([[1, "ann", 5], [2, "bob", null]]), affectedRows: 0, executionTimeMs: 1 };
  const peopleTab = collectionTab("table", { connectionId: "s1", result: table });
  const input = () => document.querySelector<HTMLTextAreaElement>('[data-testid="results-grid"] td[data-col] textarea');
  // Where the editor is: [row number, column position].
  const editorPlace = () => {
    const cell = input()?.closest<HTMLElement>("td[data-col]");
    return cell ? [Number(cell.closest<HTMLElement>("tr")!.dataset.rowNumber), Number(cell.dataset.col)] : null;
  };
  const cellOf = (rowNumber: number, col: number) => document.querySelector(`tr[data-row-number="${rowNumber}"] td[data-col="${col}"]`);
  const press = (init: KeyboardEventInit) =>
    act(async () => {
      input()!.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    });
  const edits = () => Object.values(useTabStore.getState().tabs[0].pendingEdits ?? {});

  it("moves on to the next cell with Tab and back with Shift+Tab, keeping each typed text", async () => {
    await show(peopleTab);
    await act(async () => {
      cellOf(1, 1)!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    expect(editorPlace()).toEqual([1, 1]);
    await type(input(), "new");
    await press({ key: "Tab" });
    expect(editorPlace()).toEqual([1, 2]);
    expect(edits()).toEqual(["new"]);
    await type(input(), "more");
    // Past the row's end, on to the next row's first cell (its key too).
    await press({ key: "Tab" });
    expect(editorPlace()).toEqual([2, 0]);
    await press({ key: "Tab", shiftKey: true });
    expect(editorPlace()).toEqual([1, 2]);
    expect(input()!.value).toBe("more");
    await press({ key: "Enter" });
    expect(editorPlace()).toBeNull();
    expect(edits()).toEqual(["new", "more"]);
    expect(useTabStore.getState().tabs[0].result!.rows.length).toBe(2);
  });

  it("moves along an insert row with Tab and back with Shift+Tab", async () => {
    await show(peopleTab);
    await pressInsert();
    await click(document.querySelector('tr[data-insert-row="0"] td[data-insert-col="name"]'));
    const insertInput = () => document.querySelector<HTMLTextAreaElement>("tr[data-insert-row] textarea");
    const insertPlace = () => insertInput()?.closest<HTMLElement>("td")?.dataset.insertCol ?? null;
    await type(insertInput(), "cy");
    await act(async () => {
      insertInput()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
    });
    expect(insertPlace()).toBe("qty");
    await act(async () => {
      insertInput()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", shiftKey: true, bubbles: true, cancelable: true }));
    });
    expect(insertPlace()).toBe("name");
    expect(insertInput()!.value).toBe("cy");
    expect(pendingInserts()).toEqual([{ id: "", name: "cy", qty: "" }]);
  });

  it.each([
    ["SET NULL shows NULL, as a null cell does", "name", null, "NULL", "Edited: NULL  (was: ann)", true],
    ["the empty text in a text column is a text", "name", "", "", "Edited:   (was: ann)", false],
    ["the word null typed shows as typed", "name", "Null", "Null", "Edited: Null  (was: ann)", false],
    ["a text shows itself", "name", "anna", "anna", "Edited: anna  (was: ann)", false],
    ["the empty text in a number column shows NULL", "qty", "", "NULL", "Edited: NULL  (was: 5)", true],
  ] as const)("a pending edit: %s", async (_name, column, typed, shown, title, writesNull) => {
    const col = column === "name" ? 1 : 2;
    await show({ ...peopleTab, pendingEdits: { [editKeyOf({ id: 1 }, column)]: typed } });
    const edited = cellOf(1, col)!.querySelector("[data-edited]")!;
    expect(edited.textContent).toBe(shown);
    expect(edited.hasAttribute("data-edited-null")).toBe(writesNull);
    expect(cellOf(1, col)!.getAttribute("title")).toBe(title);
  });

  // The focus fell to the page after Enter, and a new insert row had no cursor.
  it("opens the editor on a new insert row's first cell, and gives the grid the keys after Enter", async () => {
    const keyed = { ...table, columns: table.columns.map((column) => (column.isPrimaryKey ? { ...column, hasDefault: true } : column)) };
    await show({ ...peopleTab, result: keyed });
    await pressInsert();
    const insertEditor = () => document.querySelector<HTMLTextAreaElement>("tr[data-insert-row] textarea");
    expect(document.activeElement).toBe(insertEditor());
    expect(insertEditor()!.closest("td")!.dataset.insertCol).toBe("name");
    await type(insertEditor(), "cy");
    await act(async () => {
      insertEditor()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
    });
    expect(insertEditor()).toBeNull();
    expect(document.activeElement).toBe(document.querySelector('[data-testid="results-grid"]'));
    expect(pendingInserts()).toEqual([{ id: "", name: "cy", qty: "" }]);

    await act(async () => {
      cellOf(1, 1)!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    await press({ key: "Escape" });
    expect(document.activeElement).toBe(document.querySelector('[data-testid="results-grid"]'));
  });

  it("leaves the rows' checkboxes and delete buttons out of the Tab order", async () => {
    await show(peopleTab);
    const controls = document.querySelectorAll('tr[data-index] input[type="checkbox"], tr[data-index] button');
    expect(controls.length).toBe(4);
    controls.forEach((control) => expect((control as HTMLElement).tabIndex).toBe(-1));
  });
});

describe("a double-click on a cell that takes no edit", () => {
  const column = (name: string, isPrimaryKey = false) => ({ name, dataType: "text", isNullable: true, isPrimaryKey });
  const keyless: QueryResult = { columns: [column("a"), column("b")], rows: replyRows([["x", "y"]]), affectedRows: 0, executionTimeMs: 1 };
  const keys: QueryResult = { columns: [column("key", true), column("value"), column("ttl")], rows: replyRows([["k", "v", 100]]), affectedRows: 0, executionTimeMs: 1 };
  it.each([
    ["a table without a primary key", "s1", keyless, 1, "Read-only: the table has no primary key, so a row cannot be named to update it."],
    ["a Redis key's time to live", "r1", keys, 2, "Read-only: the ttl column is shown, not written; an edit cannot set a key's expiry (run EXPIRE in a query tab instead)."],
    ["a Redis stored row's key", "r1", keys, 0, "Read-only: the key of a stored row is not renamed."],
  ])("says why, on %s, and opens no editor", async (_, connectionId, result, col, said) => {
    useConnectionStore.setState({ activeConfigs: { s1: { driver: "sqlite" } as never, r1: { driver: "redis" } as never } });
    await show(collectionTab("table", { connectionId, result }));
    await act(async () => {
      document.querySelector(`tr[data-row-number="1"] td[data-col="${col}"]`)!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    expect(document.querySelector('[data-testid="apply-notice"]')?.textContent).toBe(said);
    expect(document.querySelector('[data-testid="results-grid"] td[data-col] textarea')).toBeNull();
  });
});

describe("a pending edit of a row the page does not show", () => {
  const columns = ["id", "name"].map((name) => ({ name, dataType: name === "id" ? "integer" : "text", isNullable: name !== "id", isPrimaryKey: name === "id" }));
  const table: QueryResult = { columns, rows: replyRows([[1, "ann"]]), affectedRows: 0, executionTimeMs: 1 };
  const gone = editKeyOf({ id: 9 }, "name");
  const shown = editKeyOf({ id: 1 }, "name");
  const listed = () => [...document.querySelectorAll("[data-off-page-edit] span")].map((entry) => entry.textContent);

  it("is listed with its record, column and text, and Drop takes only it away", async () => {
    await show(collectionTab("table", { connectionId: "s1", result: table, pendingEdits: { [gone]: "gone's", [shown]: "anna", [editKeyOf({ id: 8 }, "name")]: null } }));
    expect(document.querySelector('[data-testid="off-page-edits"] > span')?.textContent).toBe(
      "2 pending edits are of rows this page does not show: on another page, or deleted meanwhile.",
    );
    expect(listed()).toEqual(['Row id = 9, name: "gone\'s"', "Row id = 8, name: NULL"]);
    await click(document.querySelector(`[data-off-page-edit='${gone}'] button`));
    expect(useTabStore.getState().tabs[0].pendingEdits).toEqual({ [shown]: "anna", [editKeyOf({ id: 8 }, "name")]: null });
    expect(listed()).toEqual(["Row id = 8, name: NULL"]);
  });
});

describe("a result without rows", () => {
  const columns = ["id", "name"].map((name) => ({ name, dataType: "text", isNullable: true, isPrimaryKey: name === "id" }));
  const headers = () => [...document.querySelectorAll('[data-testid="results-grid"] thead [data-column-name]')].map((cell) => cell.textContent);
  const notice = () => document.querySelector('[data-testid="results-notice"]')?.textContent ?? null;

  it.each<[string, Partial<Tab>, string[]]>([
    ["an empty table shows its columns' headers above the notice", { connectionId: "s1", viewMode: "table" }, ["id", "name"]],
    ["so does a query that found nothing", { connectionId: "s1", mode: "query", viewMode: "table" }, ["id", "name"]],
    ["a result without columns shows the notice alone", { connectionId: "s1", viewMode: "table", result: EMPTY }, []],
    ["the document view of a SQL table keeps the notice alone", { connectionId: "s1", viewMode: "document" }, []],
  ])("%s", async (_name, patch, expected) => {
    await show(collectionTab("table", { result: { ...EMPTY, columns }, ...patch }));
    expect(headers()).toEqual(expected);
    expect(notice()).toBe("No results. 3ms");
    if (expected.length > 0) {
      // Below the headers, inside the table.
      expect(document.querySelector('[data-testid="results-grid"] tbody [data-testid="results-notice"]')).not.toBeNull();
    }
  });

  it("gives way to the insert rows once Insert is pressed", async () => {
    await show(collectionTab("table", { connectionId: "s1", result: { ...EMPTY, columns } }));
    await pressInsert();
    expect(notice()).toBeNull();
    expect(document.querySelectorAll('[data-testid="results-grid"] tr[data-insert-row]')).toHaveLength(1);
  });
});

describe("a failed load of a table tab with changes pending", () => {
  const columns = ["id", "name"].map((name) => ({ name, dataType: name === "name" ? "text" : "integer", isNullable: name !== "id", isPrimaryKey: name === "id" }));
  const table: QueryResult = { columns, rows: replyRows([[1, "ann"]]), affectedRows: 0, executionTimeMs: 1 };
  const failed = collectionTab("table", { connectionId: "s1", result: table, error: "Database error: Connection refused", applyError: "Apply failed: Database error: Connection refused" });
  const showArea = async (tab: Tab) => {
    useTabStore.setState({ tabs: [tab], activeTabId: tab.id });
    view = await render(<ResultArea tab={tab} loadingText="Loading..." emptyText="No data" />);
  };

  // The server gone, the reload after a failed Apply fails too: the grid
  // stays with its edit, and both failures are shown beside it.
  it("keeps the grid with its edit and shows both failures", async () => {
    await showArea({ ...failed, pendingEdits: { [editKeyOf({ id: 1 }, "name")]: "anna" } });
    expect(document.querySelector('[data-testid="results-grid"] [data-edited]')?.textContent).toBe("anna");
    expect(document.querySelector('[data-testid="load-error"]')?.textContent).toContain("The page could not be reloaded: Database error: Connection refused");
    expect(document.querySelector('[data-testid="apply-error"]')?.textContent).toContain("Apply failed: Database error: Connection refused");
  });

  it("keeps the grid for an insert row alone", async () => {
    await showArea({ ...failed, pendingInserts: [{ id: "", name: "new" }] });
    expect(document.querySelector('[data-testid="results-grid"] tr[data-insert-row="0"]')).not.toBeNull();
  });

  // An insert row retyped while it was sent was named under a red "Error:".
  it("shows an Apply's note as a notice, not as an error", async () => {
    await showArea({ ...failed, error: null, applyError: null, applyNotice: "1 insert row changed while it was sent", pendingInserts: [{ id: "", name: "y" }] });
    expect(document.querySelector('[data-testid="apply-notice"]')?.textContent).toBe("1 insert row changed while it was sent");
    expect(document.querySelector('[data-testid="apply-error"]')).toBeNull();
    expect(document.body.textContent).not.toContain("Error:");
  });

  it("shows the failure alone when nothing is pending", async () => {
    await showArea(failed);
    expect(document.querySelector('[data-testid="results-grid"]')).toBeNull();
    expect(document.body.textContent).toContain("Connection refused");
  });
});
