// The tree of one connection as the flat list of rows it draws, after the
// search: the tree is windowed, so only the rows in view become elements.
import type { SchemaNode } from "../../stores/schemaStore";

export type TreeRow =
  | { kind: "database"; key: string; node: SchemaNode }
  | { kind: "table"; key: string; node: SchemaNode; database: string }
  | { kind: "column"; key: string; node: SchemaNode; nameMatches: boolean; typeMatches: boolean }
  | { kind: "error"; key: string; text: string; depth: number };

export const ROW_HEIGHT_PX = 24;
export const ERROR_ROW_HEIGHT_PX = 36;

const rowHeight = (row: TreeRow) => (row.kind === "error" ? ERROR_ROW_HEIGHT_PX : ROW_HEIGHT_PX);

const contains = (text: string | undefined, search: string) => (text ?? "").toLowerCase().includes(search);

function columnMatches(column: SchemaNode, search: string): boolean {
  return contains(column.name, search) || contains(column.columnInfo?.dataType, search);
}

function tableMatches(table: SchemaNode, search: string): boolean {
  return contains(table.name, search) || (table.children ?? []).some((column) => columnMatches(column, search));
}

function databaseListed(database: SchemaNode, search: string): boolean {
  return contains(database.name, search) || (database.children ?? []).some((table) => tableMatches(table, search));
}

function pushColumns(rows: TreeRow[], table: SchemaNode, key: string, search: string) {
  const columns = table.children ?? [];
  columns.forEach((column, index) => {
    if (search && !columnMatches(column, search)) return;
    rows.push({
      kind: "column",
      key: `${key}c${index}`,
      node: column,
      nameMatches: search !== "" && contains(column.name, search),
      typeMatches: search !== "" && contains(column.columnInfo?.dataType, search),
    });
  });
}

function pushTables(rows: TreeRow[], database: SchemaNode, key: string, search: string) {
  (database.children ?? []).forEach((table, index) => {
    if (search && !tableMatches(table, search)) return;
    const tableKey = `${key}t${index}`;
    rows.push({ kind: "table", key: tableKey, node: table, database: database.name });
    if (table.error) rows.push({ kind: "error", key: `${tableKey}e`, text: table.error, depth: 2 });
    if (table.isExpanded || search) pushColumns(rows, table, tableKey, search);
  });
}

// `search` is the lower-cased search text; empty filters nothing. The search
// loads nothing and changes no expansion: while it holds text, matching
// loaded children show whether their parents are expanded or not.
export function treeRows(databases: readonly SchemaNode[], search: string): TreeRow[] {
  const rows: TreeRow[] = [];
  databases.forEach((database, index) => {
    if (search && !databaseListed(database, search)) return;
    const key = `d${index}`;
    rows.push({ kind: "database", key, node: database });
    if (database.error) rows.push({ kind: "error", key: `${key}e`, text: database.error, depth: 1 });
    if (database.isExpanded || search) pushTables(rows, database, key, search);
  });
  return rows;
}

// Top edge of every row, plus the total height as the last entry.
export function rowOffsets(rows: readonly TreeRow[]): number[] {
  const offsets = new Array<number>(rows.length + 1);
  let top = 0;
  rows.forEach((row, index) => {
    offsets[index] = top;
    top += rowHeight(row);
  });
  offsets[rows.length] = top;
  return offsets;
}

// Index of the row that holds the given vertical position (clamped).
export function rowAt(offsets: readonly number[], position: number): number {
  let low = 0;
  let high = offsets.length - 2;
  if (high < 0) return 0;
  while (low < high) {
    const middle = (low + high + 1) >> 1;
    if (offsets[middle] <= position) low = middle;
    else high = middle - 1;
  }
  return low;
}
