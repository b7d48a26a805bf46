// The grid's row selection and its running deletes, tied to the stores here
// so the delete rules themselves stay free of them.
import { useMemo, useRef, useState } from "react";
import * as commands from "../../../lib/bridge/commands";
import type { QueryResult } from "../../../lib/bridge/types";
import { useTabStore, type Tab } from "../../../stores/tabStore";
import { keyColumnIndexes, rowKeyValues } from "../../../lib/cells/editKeys";
import { deleteRows, deleteSingleRow, type RowDeleteDeps, type RowDeleteTabs, type RowToDelete } from "./rowDeletes";
import { NO_SELECTED_ROWS, toggleAllVisible, toggleRow, withoutRows, type SelectedRows } from "./rowSelection";

export interface RowDeleteActions {
  toggle: (position: number) => void;
  // Over the rows the quick filter lets through.
  toggleAll: (visible: number[]) => void;
  clear: () => void;
  deleteRow: (position: number) => void;
  deleteSelected: () => void;
}

export interface RowDeletes {
  // Only a table tab whose result has key columns selects and deletes rows.
  enabled: boolean;
  selected: SelectedRows;
  deleting: ReadonlySet<number>;
  // Stable for the grid's life, so memoised rows keep their input.
  actions: RowDeleteActions;
}

const storeTabs: RowDeleteTabs = {
  activeTabId: () => useTabStore.getState().activeTabId,
  tab: (id) => useTabStore.getState().tabs.find((tab) => tab.id === id),
  setTabPendingEdits: (id, edits) => useTabStore.getState().setTabPendingEdits(id, edits),
  setTabApplyError: (id, error) => useTabStore.getState().setTabApplyError(id, error),
  refreshTableTab: (id) => useTabStore.getState().refreshTableTab(id),
};

const NO_ROWS: ReadonlySet<number> = new Set();

// The grid's selected rows and running deletes: view state, lost with the
// grid (every load of the tab replaces it, and so does a change of tab).
export function useRowDeletes(tab: Tab, result: QueryResult): RowDeletes {
  const [selected, setSelected] = useState<SelectedRows>(NO_SELECTED_ROWS);
  const [deleting, setDeleting] = useState<ReadonlySet<number>>(NO_ROWS);
  const latest = useRef({ tabId: tab.id, result, selected });
  latest.current = { tabId: tab.id, result, selected };

  const actions = useMemo<RowDeleteActions>(() => {
    const deps: RowDeleteDeps = {
      client: commands,
      tabs: storeTabs,
      marks: {
        mark: (positions) => setDeleting((current) => new Set([...current, ...positions])),
        unmark: (positions) => setDeleting((current) => withoutRows(current, positions)),
      },
    };
    const rowToDelete = (position: number): RowToDelete => ({ position, keyValues: rowKeyValues(latest.current.result, position) });
    return {
      toggle: (position) => setSelected((current) => toggleRow(current, position)),
      toggleAll: (visible) => setSelected((current) => toggleAllVisible(current, visible)),
      clear: () => setSelected(NO_SELECTED_ROWS),
      deleteRow: (position) => {
        void deleteSingleRow(deps, latest.current.tabId, rowToDelete(position)).then((outcome) => {
          if (outcome.kind === "done") setSelected((current) => withoutRows(current, outcome.deleted));
        });
      },
      deleteSelected: () => {
        const rows = [...latest.current.selected].map(rowToDelete);
        if (rows.length === 0) return;
        void deleteRows(deps, latest.current.tabId, rows).then((outcome) => {
          if (outcome.kind === "done") setSelected(NO_SELECTED_ROWS);
        });
      },
    };
  }, []);

  const enabled = tab.mode === "table" && keyColumnIndexes(result).length > 0;
  return { enabled, selected, deleting, actions };
}
