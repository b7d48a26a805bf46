// The data toolbar's Insert reaches the shown tab through TabStore's
// counter. Only changes seen while this view is shown act: a press made while
// no grid was shown is not replayed later.
import { useEffect, useRef } from "react";
import type { ColumnInfo, DriverType } from "../../../lib/bridge/types";
import { useTabStore, type Tab } from "../../../stores/tabStore";
import { withInsertRow } from "./pendingEdits";
import { isDocumentStore } from "../../../lib/drivers";

type InsertAction = "none" | "new-document" | "insert-row" | "table-view-and-insert-row";

// A collection without documents comes without columns: an insert row would
// have no cell to fill, so its first document is written whole in either view.
function insertActionFor(tab: Tab, driver: DriverType | undefined, columns: ColumnInfo[]): InsertAction {
  if (tab.mode !== "table") return "none";
  const collection = isDocumentStore(driver) && !!tab.tableName;
  if (collection && (tab.viewMode === "document" || columns.length === 0)) return "new-document";
  return tab.viewMode === "document" ? "table-view-and-insert-row" : "insert-row";
}

// A new document for a MongoDB collection in document view; elsewhere an
// insert row, shown in table view.
export function runInsertAction(tab: Tab, driver: DriverType | undefined, columns: ColumnInfo[], openNewDocument: () => void) {
  const action = insertActionFor(tab, driver, columns);
  if (action === "none") return;
  if (action === "new-document") {
    openNewDocument();
    return;
  }
  const store = useTabStore.getState();
  if (action === "table-view-and-insert-row") store.setTabViewMode(tab.id, "table");
  const current = store.tabs.find((entry) => entry.id === tab.id);
  store.setTabPendingInserts(tab.id, withInsertRow(current?.pendingInserts, columns));
}

export function useInsertSignal(onInsert: () => void) {
  const signal = useTabStore((state) => state.insertSignal);
  const seen = useRef(signal);
  const latest = useRef(onInsert);
  latest.current = onInsert;
  useEffect(() => {
    if (signal === seen.current) return;
    seen.current = signal;
    latest.current();
  }, [signal]);
}
