// Pending changes follow what the Edit Columns dialog carried out on their
// table: a text under a renamed column moves to its new name, one under a
// dropped column goes with it. Left under the old names, an Apply would fail
// on a column that is gone, or, after a swap of names, write into another
// column. The dialog is modal, so every pending change names the columns as
// they were when it opened, which is what `carried` maps from.
import type { JsonObject } from "../../lib/bridge/types";
import { useTabStore } from "../../stores/tabStore";
import type { CarriedChanges } from "./columnQueue";
import { editKeyOf, parseEditKey } from "../../lib/cells/editKeys";
import { columnRecord } from "../../lib/cells/columnRecords";
import { keepInsertIdentity, type InsertRow, type PendingEdits } from "../../lib/cells/pendingChanges";

const nameNow = (carried: CarriedChanges, name: string) => carried.names.get(name) ?? name;

// Null when a key column is gone: the record can no longer be named.
function followedKeyValues(keyValues: JsonObject, carried: CarriedChanges): JsonObject | null {
  const next: JsonObject = columnRecord();
  for (const [name, value] of Object.entries(keyValues)) {
    if (carried.dropped.has(name)) return null;
    next[nameNow(carried, name)] = value;
  }
  return next;
}

export function followColumnEdits(edits: PendingEdits, carried: CarriedChanges): PendingEdits {
  const next: PendingEdits = {};
  for (const [key, text] of Object.entries(edits)) {
    const { keyValues, columnName } = parseEditKey(key);
    const keys = followedKeyValues(keyValues, carried);
    if (!keys || carried.dropped.has(columnName)) continue;
    next[editKeyOf(keys, nameNow(carried, columnName))] = text;
  }
  return next;
}

export function followColumnInserts(inserts: InsertRow[], carried: CarriedChanges): InsertRow[] {
  return inserts.map((row) => {
    const next: InsertRow = columnRecord();
    for (const [name, text] of Object.entries(row)) if (!carried.dropped.has(name)) next[nameNow(carried, name)] = text;
    return keepInsertIdentity(row, next);
  });
}

// The tab's pending changes, from its current value in the store.
export function followColumnChanges(tabId: string, carried: CarriedChanges) {
  if (carried.names.size === 0 && carried.dropped.size === 0) return;
  const store = useTabStore.getState();
  const tab = store.tabs.find((entry) => entry.id === tabId);
  if (!tab) return;
  if (tab.pendingEdits) store.setTabPendingEdits(tabId, followColumnEdits(tab.pendingEdits, carried));
  if (tab.pendingInserts) store.setTabPendingInserts(tabId, followColumnInserts(tab.pendingInserts, carried));
}
