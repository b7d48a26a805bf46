// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ColumnInfo, DriverType, JsonValue, QueryResult } from "../../lib/bridge/types";
import { useTabStore, type Tab } from "../../stores/tabStore";
import { replyRows } from "../../test/replyRows";
import { buttonByText, click, render, type, type Rendered } from "../../test/domTestKit";
import { editKeyOf } from "../../lib/cells/editKeys";
import { EditStructureDialog } from "./EditStructureDialog";

const column = (name: string, isPrimaryKey = false): ColumnInfo => ({ name, dataType: "text", isNullable: !isPrimaryKey, isPrimaryKey });
const page = (names: string[], rows: JsonValue[][]): QueryResult => ({
  columns: names.map((name, at) => column(name, at === 0)),
  rows: replyRows(rows),
  affectedRows: 0,
  executionTimeMs: 0,
});

// The server's table: its columns change as the statements run.
let tableColumns: string[] = [];
const statements: string[] = [];
let refuseFrom = Infinity;
const getRows = vi.fn();
vi.mock(import("../../lib/bridge/commands"), async (importOriginal) => ({
  ...(await importOriginal()),
  listColumns: () => Promise.resolve(tableColumns.map((name, at) => column(name, at === 0))),
  listTables: () => Promise.resolve([]),
  getTableDdl: () => Promise.resolve(""),
  executeQuery: (_id: string, sql: string) => {
    if (statements.length >= refuseFrom) return Promise.reject("Database error: refused");
    statements.push(sql);
    const renamed = /RENAME COLUMN "(\w+)" TO "(\w+)"/.exec(sql);
    if (renamed) tableColumns = tableColumns.map((name) => (name === renamed[1] ? renamed[2] : name));
    const dropped = /DROP COLUMN "(\w+)"/.exec(sql);
    if (dropped) tableColumns = tableColumns.filter((name) => name !== dropped[1]);
    return Promise.resolve({ columns: [], rows: replyRows([]), affectedRows: 0, executionTimeMs: 0 });
  },
  getRows: (...args: Parameters<typeof getRows>) => getRows(...args),
}));

const tableTab = (id: string, tableName: string, pendingEdits: Record<string, string> = {}): Tab => ({
  id,
  connectionId: "c1",
  title: tableName,
  mode: "table",
  viewMode: "table",
  query: "",
  result: page(["id", "email", "note"], [[1, "a@x", "n"]]),
  isExecuting: false,
  error: null,
  database: "public",
  page: 0,
  tableName,
  pendingEdits,
});

let view: Rendered | null = null;
const onClose = vi.fn();
const show = async (driver: DriverType = "postgres") => {
  view = await render(<EditStructureDialog connectionId="c1" database="public" tableName="people" driver={driver} onClose={onClose} />);
};
const nameField = (column: string) => document.querySelector<HTMLInputElement>(`[data-column="${column}"] input[name="column-name"]`);
const dropButton = (column: string) => document.querySelector<HTMLButtonElement>(`[data-column="${column}"] button[title="Mark column for drop"]`);
const tab = (id: string) => useTabStore.getState().tabs.find((entry) => entry.id === id)!;
const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  vi.clearAllMocks();
  tableColumns = ["id", "email", "note"];
  statements.length = 0;
  refuseFrom = Infinity;
  getRows.mockImplementation(async () => page(tableColumns, [[1, "a@x", "n"]]));
  useTabStore.setState({
    tabs: [tableTab("tab-1", "people", { [editKeyOf({ id: 1 }, "email")]: "b@x", [editKeyOf({ id: 1 }, "note")]: "gone" }), tableTab("tab-2", "orders")],
    activeTabId: "tab-1",
  });
});
afterEach(() => {
  view?.unmount();
  view = null;
});

describe("the table's open tab after Edit Structure", () => {
  it("shows the renamed column at once, and its pending changes follow the rename and the drop", async () => {
    await show();
    await type(nameField("email"), "mail");
    await click(dropButton("note"));
    await click(buttonByText("Apply changes"));
    await settle();
    expect(statements).toHaveLength(2);
    expect(tab("tab-1").result?.columns.map((entry) => entry.name)).toEqual(["id", "mail"]);
    expect(tab("tab-1").pendingEdits).toEqual({ [editKeyOf({ id: 1 }, "mail")]: "b@x" });
    // Another table's tab is not read again.
    expect(getRows).toHaveBeenCalledTimes(1);
    expect(getRows.mock.calls[0].slice(0, 3)).toEqual(["c1", "public", "people"]);
  });

  it("is read again after a refusal part-way, following only what ran", async () => {
    refuseFrom = 1;
    await show();
    await type(nameField("email"), "mail");
    await click(dropButton("note"));
    await click(buttonByText("Apply changes"));
    await settle();
    // The drop ran first; the rename was refused.
    expect(statements).toEqual(['ALTER TABLE "public"."people" DROP COLUMN "note";']);
    expect(tab("tab-1").result?.columns.map((entry) => entry.name)).toEqual(["id", "email"]);
    expect(tab("tab-1").pendingEdits).toEqual({ [editKeyOf({ id: 1 }, "email")]: "b@x" });
  });
});

describe("the ways out of Edit table structure", () => {
  const panel = () => document.querySelector<HTMLElement>('[role="dialog"][aria-label="Edit table structure"]')!;
  const ways: [string, () => Promise<void>][] = [
    ["the close button", () => click(panel().querySelector('button[title="Close"]'))],
    ["Cancel", () => click(buttonByText("Cancel"))],
    ["Escape", () => act(async () => void panel().dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })))],
    ["the backdrop", () => act(async () => void panel().parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })))],
  ];

  it.each(ways)("%s closes at once with nothing pending", async (_, leave) => {
    const confirm = vi.spyOn(window, "confirm");
    await show();
    await settle();
    await leave();
    expect(confirm).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it.each(ways)("%s asks first with a change pending, and closes only on yes", async (_, leave) => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValueOnce(false).mockReturnValueOnce(true);
    await show();
    await settle();
    await type(nameField("email"), "mail");
    await leave();
    expect(confirm).toHaveBeenLastCalledWith("Discard 1 pending change?");
    expect(onClose).not.toHaveBeenCalled();
    expect(nameField("email")?.value).toBe("mail");
    await leave();
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
