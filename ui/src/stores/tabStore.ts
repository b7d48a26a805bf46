// The open tabs: queries and table pages, their runs with stale replies
// dropped, filters, paging and the edits not yet stored.
import { create, type StoreApi } from "zustand";
import * as commands from "../lib/bridge/commands";
import { isDocumentStore } from "../lib/drivers";
import { errorText } from "../lib/bridge/errorText";
import type { FilterCondition, QueryResult } from "../lib/bridge/types";
import type { StaleCell } from "../lib/cells/pendingChanges";
import { useConnectionStore } from "./connectionStore";
import { useLayoutStore } from "./layoutStore";

export const PAGE_SIZE = 100;

type TabMode = "query" | "table";
type TabViewMode = "table" | "document";

export interface FilterRow extends FilterCondition {
  id: string;
}

export interface Tab {
  id: string;
  connectionId: string;
  title: string;
  mode: TabMode;
  viewMode: TabViewMode;
  query: string;
  result: QueryResult | null;
  isExecuting: boolean;
  error: string | null;
  database?: string;
  page: number;
  tableName?: string;
  filter?: string;
  filters?: FilterCondition[];
  filterBarOpen?: boolean;
  filterRows?: FilterRow[];
  // Edit key (lib/cells/editKeys) to the text the user entered.
  pendingEdits?: Record<string, string | null>;
  pendingInserts?: Record<string, string>[];
  applyError?: string | null;
  // What the last Apply wants said though nothing failed (insert rows it
  // left listed), or none.
  applyNotice?: string | null;
  // Edited cells the last Apply did not write, as they changed since the
  // page was read; each waits for the user to keep or drop it.
  staleEdits?: StaleCell[];
  savedQueryId?: string;
  // The user stopped waiting for the last run, which may still be going on
  // in the database: nothing it answers will be shown.
  runCancelled?: boolean;
  // Once that run has answered after all, that it ended, and the failure it
  // ended with, if any (null when it finished).
  cancelledRunEnd?: { error: string | null };
}

// Cell edits or insert rows not yet stored.
const hasPendingChanges = (tab: Pick<Tab, "pendingEdits" | "pendingInserts">) =>
  Object.keys(tab.pendingEdits ?? {}).length > 0 || (tab.pendingInserts?.length ?? 0) > 0;

// A failed load shows its failure in place of the result. A table tab holding
// changes not yet stored keeps its grid instead (the server gone, say, after
// a failed Apply): the changes stay in sight to apply again, and the grid
// shows the failure beside them.
export const showsFailureAlone = (tab: Tab) =>
  !!tab.error && !(tab.mode === "table" && tab.result !== null && hasPendingChanges(tab));

// The result a tab stands by: none while a failure shows in its place (a
// result kept from before a failed load is not the table's now).
export const standingResult = (tab: Tab) => (showsFailureAlone(tab) ? null : tab.result);

type TabSetter<K extends keyof Tab> = (id: string, value: Tab[K]) => void;

interface TabState {
  tabs: Tab[];
  activeTabId: string | null;
  insertSignal: number;
  addTab: (connectionId: string, title?: string, database?: string) => void;
  openTableTab: (connectionId: string, database: string, tableName: string) => Promise<void>;
  removeTab: (id: string) => void;
  closeAllTabs: () => void;
  closeOtherTabs: (id: string) => void;
  closeTabsToRight: (id: string) => void;
  closeTabsToLeft: (id: string) => void;
  duplicateTab: (id: string) => void;
  setActiveTab: (id: string) => void;
  updateQuery: TabSetter<"query">;
  setTabDatabase: TabSetter<"database">;
  setTabSavedQueryId: TabSetter<"savedQueryId">;
  setTabFilter: TabSetter<"filter">;
  setTabFilters: TabSetter<"filters">;
  setTabFilterBarOpen: TabSetter<"filterBarOpen">;
  setTabFilterRows: TabSetter<"filterRows">;
  setTabPendingEdits: TabSetter<"pendingEdits">;
  setTabApplyError: TabSetter<"applyError">;
  setTabApplyNotice: TabSetter<"applyNotice">;
  setTabStaleEdits: TabSetter<"staleEdits">;
  setTabPendingInserts: TabSetter<"pendingInserts">;
  setTabViewMode: TabSetter<"viewMode">;
  executeQuery: (id: string) => Promise<void>;
  executeQueryWithText: (id: string, text: string) => Promise<void>;
  cancelQuery: (id: string) => void;
  refreshTableTab: (id: string) => Promise<void>;
  loadTablePage: (id: string, page: number) => Promise<void>;
  // Filters narrow the whole table: changing them on a later page starts
  // again at the first one, which holds the first rows they let through.
  applyTabFilters: (id: string, filters: FilterCondition[]) => Promise<void>;
  applyTabQuickFilter: (id: string, text: string) => Promise<void>;
  requestInsertRow: () => void;
}

// Only grows, so a tab id is never reused while the page lives.
let tabCounter = 0;
function nextTabNumber(): number {
  tabCounter += 1;
  return tabCounter;
}

// The newest request of each tab. A reply counts only while its request is
// still the newest one of a tab that is still open: replies of superseded,
// cancelled or closed-tab requests are dropped.
const latestRequest = new Map<string, number>();
let requestCounter = 0;
function startRequest(tabId: string): number {
  requestCounter += 1;
  latestRequest.set(tabId, requestCounter);
  return requestCounter;
}
function isCurrent(tabId: string, request: number): boolean {
  return latestRequest.get(tabId) === request;
}

// The run each tab stopped waiting for, and the request that stopped it: the
// run's late answer still tells that it ended, while nothing newer started.
const cancelledRuns = new Map<string, { run: number; cancel: number }>();

// A page past the end comes back without columns; keep the header in place.
function keepPreviousColumns(previous: QueryResult | null, fetched: QueryResult): QueryResult {
  if (fetched.columns.length === 0 && previous && previous.columns.length > 0) {
    return { ...fetched, columns: previous.columns };
  }
  return fetched;
}

// A table without rows comes without columns, as a page takes them from its
// rows: its own column list gives the grid a header and an insert row cells
// to type its first row into. A collection's documents name their fields
// only once one exists; its first one is written whole instead.
async function withTableColumns(tab: Tab, fetched: QueryResult): Promise<QueryResult> {
  if (fetched.columns.length > 0 || fetched.rows.length > 0) return fetched;
  if (isDocumentStore(useConnectionStore.getState().activeConfigs[tab.connectionId]?.driver)) return fetched;
  try {
    const columns = await commands.listColumns(tab.connectionId, tab.database ?? "", tab.tableName ?? "");
    return columns.length > 0 ? { ...fetched, columns } : fetched;
  } catch {
    // The page itself arrived; a header the catalog could not give is no reason to fail it.
    return fetched;
  }
}

// The tab now at the removed one's place, else the new last one, else none.
function activeAfterRemoval(tabs: Tab[], removedIndex: number): string | null {
  if (tabs.length === 0) return null;
  return tabs[Math.min(removedIndex, tabs.length - 1)].id;
}

function newQueryTab(connectionId: string, title: string | undefined, database: string | undefined): Tab {
  const number = nextTabNumber();
  const tab: Tab = {
    id: `tab-${number}`,
    connectionId,
    title: title ? title : `Query ${number}`,
    mode: "query",
    viewMode: "table",
    query: "",
    result: null,
    isExecuting: false,
    error: null,
    page: 0,
  };
  if (database !== undefined) tab.database = database;
  return tab;
}

function keepActive(tabs: Tab[], activeTabId: string | null, fallback: string): string {
  return activeTabId !== null && tabs.some((tab) => tab.id === activeTabId) ? activeTabId : fallback;
}

type TabListChanges = Pick<
  TabState,
  "removeTab" | "closeAllTabs" | "closeOtherTabs" | "closeTabsToRight" | "closeTabsToLeft" | "duplicateTab"
>;

// Closing tabs and copying one: the list changes, the active tab stays
// where it can.
function tabListChanges(set: StoreApi<TabState>["setState"]): TabListChanges {
  const keepRange = (id: string, range: (index: number, tabs: Tab[]) => Tab[]) =>
    set((state) => {
      const index = state.tabs.findIndex((tab) => tab.id === id);
      if (index < 0) return state;
      const tabs = range(index, state.tabs);
      return { tabs, activeTabId: keepActive(tabs, state.activeTabId, id) };
    });

  return {
    removeTab: (id) => {
      latestRequest.delete(id);
      set((state) => {
        const index = state.tabs.findIndex((tab) => tab.id === id);
        if (index < 0) return state;
        const tabs = state.tabs.filter((tab) => tab.id !== id);
        const activeTabId = state.activeTabId === id ? activeAfterRemoval(tabs, index) : state.activeTabId;
        return { tabs, activeTabId };
      });
    },

    closeAllTabs: () => {
      latestRequest.clear();
      set({ tabs: [], activeTabId: null });
    },

    closeOtherTabs: (id) =>
      set((state) => {
        const kept = state.tabs.filter((tab) => tab.id === id);
        if (kept.length === 0) return state;
        return { tabs: kept, activeTabId: id };
      }),

    closeTabsToRight: (id) => keepRange(id, (index, tabs) => tabs.slice(0, index + 1)),

    closeTabsToLeft: (id) => keepRange(id, (index, tabs) => tabs.slice(index)),

    duplicateTab: (id) =>
      set((state) => {
        const index = state.tabs.findIndex((tab) => tab.id === id);
        if (index < 0) return state;
        const source = state.tabs[index];
        const copy: Tab = {
          ...source,
          id: `tab-${nextTabNumber()}`,
          title: `${source.title} (copy)`,
          result: source.mode === "query" ? null : source.result,
          isExecuting: false,
          error: null,
        };
        // The copy starts with nothing pending: an edit applied from one tab
        // would stay pending in the other, and applying it there later would
        // write the old text over a newer value; an insert would go in twice.
        delete copy.pendingEdits;
        delete copy.pendingInserts;
        delete copy.applyError;
        delete copy.applyNotice;
        delete copy.staleEdits;
        delete copy.runCancelled;
        delete copy.cancelledRunEnd;
        const tabs = [...state.tabs.slice(0, index + 1), copy, ...state.tabs.slice(index + 1)];
        return { tabs, activeTabId: copy.id };
      }),
  };
}

// A tab's runs and page loads, each reply applied only while it is the
// tab's newest request.
function tabRequests(findTab: (id: string) => Tab | undefined, patchTab: (id: string, patch: Partial<Tab>) => void) {
  const applyReply = (id: string, request: number, patch: (tab: Tab) => Partial<Tab>) => {
    if (!isCurrent(id, request)) return;
    const tab = findTab(id);
    if (tab) patchTab(id, patch(tab));
  };

  const cancelledRunEnded = (id: string, request: number, error: string | null) => {
    const cancelled = cancelledRuns.get(id);
    if (cancelled?.run !== request) return;
    cancelledRuns.delete(id);
    if (isCurrent(id, cancelled.cancel)) patchTab(id, { cancelledRunEnd: { error } });
  };

  const runText = async (id: string, text: string) => {
    const tab = findTab(id);
    if (!tab || text.trim() === "") return;
    useLayoutStore.getState().setResultsCollapsed(false);
    const request = startRequest(id);
    // The previous run's rows and counts, beside "Executing query...", would
    // read as this run's.
    patchTab(id, { isExecuting: true, error: null, runCancelled: false, result: null });
    try {
      const result = await commands.executeQuery(tab.connectionId, text, tab.database ? tab.database : null);
      applyReply(id, request, () => ({ result, isExecuting: false }));
      cancelledRunEnded(id, request, null);
    } catch (reason) {
      // The previous run's rows and counts would read as this run's.
      applyReply(id, request, () => ({ isExecuting: false, error: errorText(reason), result: null }));
      cancelledRunEnded(id, request, errorText(reason));
    }
  };

  const fetchPage = async (tab: Tab, page: number) => {
    const request = startRequest(tab.id);
    patchTab(tab.id, { isExecuting: true, error: null, page });
    try {
      const fetched = await commands.getRows(
        tab.connectionId,
        tab.database ?? "",
        tab.tableName ?? "",
        PAGE_SIZE,
        page * PAGE_SIZE,
        tab.filters ?? [],
      );
      const kept = keepPreviousColumns(findTab(tab.id)?.result ?? null, fetched);
      const shown = await withTableColumns(tab, kept);
      applyReply(tab.id, request, (current) => ({ result: keepPreviousColumns(current.result, shown), isExecuting: false }));
    } catch (reason) {
      applyReply(tab.id, request, () => ({ isExecuting: false, error: errorText(reason) }));
    }
  };

  const loadPage = async (id: string, page: number) => {
    const tab = findTab(id);
    if (!tab || tab.mode !== "table" || !tab.database || !tab.tableName) return;
    await fetchPage(tab, page);
  };

  return { runText, fetchPage, loadPage };
}

export const useTabStore = create<TabState>()((set, get) => {
  const findTab = (id: string) => get().tabs.find((tab) => tab.id === id);

  const patchTab = (id: string, patch: Partial<Tab>) =>
    set((state) => {
      if (!state.tabs.some((tab) => tab.id === id)) return state;
      return { tabs: state.tabs.map((tab) => (tab.id === id ? { ...tab, ...patch } : tab)) };
    });

  const setter =
    <K extends keyof Tab>(field: K): TabSetter<K> =>
    (id, value) =>
      patchTab(id, { [field]: value } as Partial<Tab>);

  const { runText, fetchPage, loadPage } = tabRequests(findTab, patchTab);

  return {
    tabs: [],
    activeTabId: null,
    insertSignal: 0,

    addTab: (connectionId, title, database) => {
      const tab = newQueryTab(connectionId, title, database);
      set((state) => ({ tabs: [...state.tabs, tab], activeTabId: tab.id }));
    },

    openTableTab: async (connectionId, database, tableName) => {
      const existing = get().tabs.find(
        (tab) =>
          tab.mode === "table" &&
          tab.connectionId === connectionId &&
          tab.database === database &&
          tab.tableName === tableName,
      );
      if (existing) {
        set({ activeTabId: existing.id });
        return;
      }
      const driver = useConnectionStore.getState().activeConfigs[connectionId]?.driver;
      const number = nextTabNumber();
      const tab: Tab = {
        id: `tab-${number}`,
        connectionId,
        title: tableName,
        mode: "table",
        viewMode: isDocumentStore(driver) ? "document" : "table",
        query: "",
        result: null,
        isExecuting: true,
        error: null,
        database,
        page: 0,
        tableName,
      };
      set((state) => ({ tabs: [...state.tabs, tab], activeTabId: tab.id }));
      await fetchPage(tab, 0);
    },

    ...tabListChanges(set),

    setActiveTab: (id) => {
      if (findTab(id)) set({ activeTabId: id });
    },

    updateQuery: setter("query"),
    setTabDatabase: setter("database"),
    setTabSavedQueryId: setter("savedQueryId"),
    setTabFilter: setter("filter"),
    setTabFilters: setter("filters"),
    setTabFilterBarOpen: setter("filterBarOpen"),
    setTabFilterRows: setter("filterRows"),
    setTabPendingEdits: setter("pendingEdits"),
    setTabApplyError: setter("applyError"),
    setTabApplyNotice: setter("applyNotice"),
    setTabStaleEdits: setter("staleEdits"),
    setTabPendingInserts: setter("pendingInserts"),
    setTabViewMode: setter("viewMode"),

    executeQuery: async (id) => {
      const tab = findTab(id);
      if (tab) await runText(id, tab.query);
    },

    executeQueryWithText: (id, text) => runText(id, text),

    // Nothing is sent to the core: the statement runs on, its reply is
    // dropped. The previous run's result goes too, as it would read as this
    // run's.
    cancelQuery: (id) => {
      const tab = findTab(id);
      if (!tab) return;
      const run = latestRequest.get(id);
      const cancel = startRequest(id);
      if (tab.isExecuting && run !== undefined) cancelledRuns.set(id, { run, cancel });
      patchTab(id, { isExecuting: false, result: null, error: null, runCancelled: true, cancelledRunEnd: undefined });
    },

    refreshTableTab: async (id) => {
      const tab = findTab(id);
      if (tab) await loadPage(id, tab.page);
    },

    loadTablePage: (id, page) => loadPage(id, page),

    applyTabFilters: async (id, filters) => {
      patchTab(id, { filters });
      await loadPage(id, 0);
    },

    // The quick filter reads only the page shown, so it is the page that
    // changes, and only when it is not the first one already.
    applyTabQuickFilter: async (id, text) => {
      patchTab(id, { filter: text });
      const tab = findTab(id);
      if (tab && tab.mode === "table" && tab.page > 0) await loadPage(id, 0);
    },

    requestInsertRow: () => set((state) => ({ insertSignal: state.insertSignal + 1 })),
  };
});
