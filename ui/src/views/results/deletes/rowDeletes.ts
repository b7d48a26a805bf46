// Row deletes go to the database at once, without waiting in the tab as
// pending changes. Each run keeps the id of the tab it started on and writes
// its outcome there, whichever tab is active by the time the answers come.
import { errorText } from "../../../lib/bridge/errorText";
import type { JsonObject } from "../../../lib/bridge/types";
import type { Tab } from "../../../stores/tabStore";
import { parseEditKey, rowIdentity, type KeyValues } from "../../../lib/cells/editKeys";

export const NO_KEY_SINGLE =
  "Cannot DELETE: this table has no primary key. Add a PRIMARY KEY constraint to delete rows inline, or run a DELETE statement from the query editor.";
export const NO_KEY_BULK = "Cannot DELETE: this table has no primary key. Add a PRIMARY KEY constraint to delete rows inline.";
const deleteFailed = (error: string) => `Delete failed: ${error}`;

interface RowDeleteClient {
  deleteRow: (connectionId: string, database: string, table: string, primaryKey: JsonObject) => Promise<unknown>;
}

// What a delete reads from and writes to TabStore.
export interface RowDeleteTabs {
  activeTabId: () => string | null;
  tab: (id: string) => Tab | undefined;
  setTabPendingEdits: (id: string, edits: Record<string, string | null>) => void;
  setTabApplyError: (id: string, error: string | null) => void;
  refreshTableTab: (id: string) => unknown;
}

// The grid's marks of the rows whose delete is running.
interface DeleteMarks {
  mark: (positions: number[]) => void;
  unmark: (positions: number[]) => void;
}

export interface RowDeleteDeps {
  client: RowDeleteClient;
  tabs: RowDeleteTabs;
  marks: DeleteMarks;
}

export interface RowToDelete {
  // The data-row position in the page shown.
  position: number;
  keyValues: KeyValues | null;
}

type DeleteOutcome =
  | { kind: "skipped" }
  | { kind: "refused" }
  | { kind: "done"; deleted: number[] }
  | { kind: "failed"; deleted: number[] };

interface TableTarget {
  connectionId: string;
  database: string;
  table: string;
}

function tableTarget(tabs: RowDeleteTabs, tabId: string): TableTarget | null {
  if (tabs.activeTabId() === null) return null;
  const tab = tabs.tab(tabId);
  if (!tab || tab.mode !== "table" || !tab.connectionId || !tab.database || !tab.tableName) return null;
  return { connectionId: tab.connectionId, database: tab.database, table: tab.tableName };
}

// Drops the pending edits of the deleted records, read from the tab's value
// in the store at this moment: edits of other records, also those made while
// the delete ran, stay.
function dropEditsOf(tabs: RowDeleteTabs, tabId: string, deleted: KeyValues[]) {
  const edits = tabs.tab(tabId)?.pendingEdits;
  if (!edits || deleted.length === 0) return;
  const gone = new Set(deleted.map(rowIdentity));
  const kept: Record<string, string | null> = {};
  let dropped = false;
  for (const [key, text] of Object.entries(edits)) {
    if (gone.has(rowIdentity(parseEditKey(key).keyValues))) dropped = true;
    else kept[key] = text;
  }
  if (dropped) tabs.setTabPendingEdits(tabId, kept);
}

export async function deleteSingleRow(deps: RowDeleteDeps, tabId: string, row: RowToDelete): Promise<DeleteOutcome> {
  const { client, tabs, marks } = deps;
  const target = tableTarget(tabs, tabId);
  if (!target) return { kind: "skipped" };
  tabs.setTabApplyError(tabId, null);
  if (!row.keyValues) {
    tabs.setTabApplyError(tabId, NO_KEY_SINGLE);
    return { kind: "refused" };
  }
  marks.mark([row.position]);
  try {
    await client.deleteRow(target.connectionId, target.database, target.table, row.keyValues);
  } catch (reason) {
    tabs.setTabApplyError(tabId, deleteFailed(errorText(reason)));
    return { kind: "failed", deleted: [] };
  } finally {
    marks.unmark([row.position]);
  }
  dropEditsOf(tabs, tabId, [row.keyValues]);
  void tabs.refreshTableTab(tabId);
  return { kind: "done", deleted: [row.position] };
}

// One command after another, in the order given; the first refusal stops
// the run. Rows deleted before it stay deleted, so their pending edits go.
export async function deleteRows(deps: RowDeleteDeps, tabId: string, rows: RowToDelete[]): Promise<DeleteOutcome> {
  const { client, tabs, marks } = deps;
  const target = tableTarget(tabs, tabId);
  if (!target) return { kind: "skipped" };
  tabs.setTabApplyError(tabId, null);
  if (rows.some((row) => !row.keyValues)) {
    tabs.setTabApplyError(tabId, NO_KEY_BULK);
    return { kind: "refused" };
  }
  const positions = rows.map((row) => row.position);
  const deleted: RowToDelete[] = [];
  let failure: string | null = null;
  marks.mark(positions);
  for (const row of rows) {
    try {
      await client.deleteRow(target.connectionId, target.database, target.table, row.keyValues!);
      deleted.push(row);
    } catch (reason) {
      failure = errorText(reason);
      break;
    }
  }
  marks.unmark(positions);
  dropEditsOf(tabs, tabId, deleted.map((row) => row.keyValues!));
  if (failure !== null) tabs.setTabApplyError(tabId, deleteFailed(failure));
  void tabs.refreshTableTab(tabId);
  const done = deleted.map((row) => row.position);
  return failure === null ? { kind: "done", deleted: done } : { kind: "failed", deleted: done };
}
