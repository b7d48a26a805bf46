// @vitest-environment jsdom
// What the toolbar offers after a page failed to load.
import { afterEach, describe, expect, it } from "vitest";
import type { QueryResult } from "../../../lib/bridge/types";
import { useTabStore, type Tab } from "../../../stores/tabStore";
import { render, type Rendered } from "../../../test/domTestKit";
import { replyRows } from "../../../test/replyRows";
import { editKeyOf } from "../../../lib/cells/editKeys";
import { DataToolbar } from "./DataToolbar";

const result: QueryResult = {
  columns: [{ name: "id", dataType: "integer", isNullable: false, isPrimaryKey: true }],
  rows: replyRows([[1], [2], [3]]),
  affectedRows: 0,
  executionTimeMs: 0,
};
const tableTab = (patch: Partial<Tab>): Tab => ({
  id: "tab-1", connectionId: "c1", title: "items", mode: "table", viewMode: "table", query: "", result,
  isExecuting: false, error: null, database: "public", tableName: "items", page: 0, ...patch,
});

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

const button = (title: string) => document.querySelector<HTMLButtonElement>(`[data-testid="data-toolbar"] button[title="${title}"]`)!;
const count = () => document.querySelector("[data-result-count]")!.textContent;

describe("the data toolbar after a page failed to load", () => {
  it.each([
    ["a loaded page", {}, true, "3 rows"],
    ["a failed load, the failure shown in place of the grid", { error: "Database error: gone" }, false, ""],
    ["a failed load beside pending edits, the grid kept", { error: "Database error: gone", pendingEdits: { [editKeyOf({ id: 1 }, "id")]: "9" } }, true, "3 rows"],
  ])("on %s offers Insert and Export only where a grid is shown, and its count", async (_, patch, offered, shown) => {
    useTabStore.setState({ tabs: [tableTab(patch)], activeTabId: "tab-1" });
    view = await render(<DataToolbar />);
    expect(button("Insert new row (Ctrl+I)").disabled).toBe(!offered);
    expect(button("Export results").disabled).toBe(!offered);
    expect(count()).toBe(shown);
  });
});
