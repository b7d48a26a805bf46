// The open table tabs of a table whose columns the Edit Structure dialog
// changed. Their headers would keep the old names until a Refresh, and their
// pending changes would name columns that are gone: these follow what ran and
// each tab reads its page again.
import type { AlterStatement, EditableColumn } from "../../lib/ddl/alterTable";
import { useTabStore } from "../../stores/tabStore";
import { followColumnChanges } from "./columnFollow";
import type { CarriedChanges } from "./columnQueue";

// What the statements that ran did to the names of the dialog's rows.
export function carriedByStatements(rows: readonly EditableColumn[], ran: readonly AlterStatement[]): CarriedChanges {
  const done = new Map<string, Set<string>>();
  for (const { applies } of ran) for (const { rowId, change } of applies) done.set(rowId, (done.get(rowId) ?? new Set()).add(change));
  const names = new Map<string, string>();
  const dropped = new Set<string>();
  for (const row of rows) {
    const changes = done.get(row.id);
    if (row.originalName === null || !changes) continue;
    if (changes.has("drop")) dropped.add(row.originalName);
    else if ((changes.has("rename") || changes.has("whole")) && row.name !== row.originalName) names.set(row.originalName, row.name);
  }
  return { names, dropped };
}

export function followTableChange(connectionId: string, database: string, table: string, carried: CarriedChanges) {
  const store = useTabStore.getState();
  const shown = store.tabs.filter(
    (tab) => tab.mode === "table" && tab.connectionId === connectionId && tab.database === database && tab.tableName === table,
  );
  for (const tab of shown) {
    followColumnChanges(tab.id, carried);
    void store.refreshTableTab(tab.id);
  }
}
