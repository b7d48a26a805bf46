// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { QueryResult } from "../../lib/types";
import { useConnectionStore } from "../../stores/connectionStore";
import { useTabStore, type Tab } from "../../stores/tabStore";
import { buttonByText, click, render, type Rendered } from "../../test/domTestKit";
import { replyRows } from "../../test/replyRows";
import { ResultsGrid } from "./ResultsGrid";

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
