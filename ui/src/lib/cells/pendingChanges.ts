// What a table tab keeps pending, as the tab store holds it: cell edits, each
// under its edit key (editKeys), and insert rows of texts by column name.
// An edit's text is what was typed, or null where Set NULL asked for NULL.
import type { KeyValues } from "./editKeys";
import type { JsonObject, JsonValue } from "../bridge/types";

export type PendingEdits = Record<string, string | null>;
export type InsertRow = Record<string, string>;

// One record's update as an Apply sends it.
export interface UpdateStep {
  primaryKey: KeyValues;
  data: JsonObject;
  // The edit keys and texts this update writes.
  sent: PendingEdits;
}

// An edited cell an Apply did not write, as its stored value changed since
// the page was read.
export interface StaleCell {
  editKey: string;
  rowNumber: number;
  column: string;
  // The value the page showed, and the one stored now.
  shown: JsonValue;
  now: JsonValue;
}

// Insert rows carry an identity beside their texts, so that an Apply takes off
// the list exactly the row it inserted, even after the list or that row was
// changed while the Apply ran.
const insertIds = new WeakMap<InsertRow, number>();
let insertCounter = 0;

export function insertIdOf(row: InsertRow): number {
  let id = insertIds.get(row);
  if (id === undefined) {
    insertCounter += 1;
    id = insertCounter;
    insertIds.set(row, id);
  }
  return id;
}

// `changed` stands for `row` from now on, as the same insert row.
export function keepInsertIdentity(row: InsertRow, changed: InsertRow): InsertRow {
  insertIds.set(changed, insertIdOf(row));
  return changed;
}
