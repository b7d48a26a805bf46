// The keys that tie a pending edit to its record and column, never to a
// position, so an edit cannot land on another row after the page changes.
import { parseJson, stringifyJson } from "../bridge/exactJson";
import type { JsonObject, JsonValue, QueryResult } from "../bridge/types";
import { columnRecord } from "./columnRecords";

// A pending edit is tied to the record it was made on (its key values) and to
// the column's name, never to positions: rows move after a delete, pages are
// read without a fixed order and columns change, and an edit must never land
// on another record or column.

export type KeyValues = JsonObject;

interface EditTarget {
  keyValues: KeyValues;
  columnName: string;
}

export function keyColumnIndexes(result: QueryResult): number[] {
  const indexes: number[] = [];
  result.columns.forEach((column, index) => {
    if (column.isPrimaryKey) indexes.push(index);
  });
  return indexes;
}

function keyValuesAt(result: QueryResult, indexes: number[], rowIndex: number): KeyValues | null {
  const row = result.rows.row(rowIndex);
  if (indexes.length === 0 || !row) return null;
  const keyValues: KeyValues = columnRecord();
  for (const index of indexes) keyValues[result.columns[index].name] = (row[index] ?? null) as JsonValue;
  return keyValues;
}

// The key columns' names mapped to the row's cells exactly as the result holds
// them, in column order; null when the result has no key columns.
export function rowKeyValues(result: QueryResult, rowIndex: number): KeyValues | null {
  return keyValuesAt(result, keyColumnIndexes(result), rowIndex);
}

// The same record gives the same text on every load of any page.
export function rowIdentity(keyValues: KeyValues): string {
  return stringifyJson(keyValues);
}

// Starts with "[", so the ordered map's keys are never array-index-like and
// keep their insertion order.
export function editKeyOf(keyValues: KeyValues, columnName: string): string {
  return stringifyJson([keyValues, columnName]);
}

export function parseEditKey(editKey: string): EditTarget {
  const [keyValues, columnName] = parseJson(editKey) as [KeyValues, string];
  return { keyValues, columnName };
}

// Where each record of the shown page stands, by its identity.
export function rowPositionsByIdentity(result: QueryResult): Map<string, number> {
  const positions = new Map<string, number>();
  const indexes = keyColumnIndexes(result);
  for (let rowIndex = 0; rowIndex < result.rows.length; rowIndex++) {
    const keyValues = keyValuesAt(result, indexes, rowIndex);
    if (keyValues) positions.set(rowIdentity(keyValues), rowIndex);
  }
  return positions;
}
