// The names completion offers, read from the object tree the page already
// holds for the active tab's connection. Nothing here asks the core.
import type { SchemaNode } from "../../../stores/schemaStore";

// The database nodes of the tab's connection and the tab's database.
export interface CompletionScope {
  databases: readonly SchemaNode[];
  database: string | undefined;
}

interface TableEntry {
  name: string;
  detail: string | undefined;
}

interface ColumnEntry {
  name: string;
  detail: string;
  isPrimaryKey: boolean;
}

export function databaseNames(scope: CompletionScope): string[] {
  return scope.databases.map((node) => node.name);
}

function tablesOfDatabase(scope: CompletionScope): readonly SchemaNode[] {
  if (!scope.database) return [];
  return scope.databases.find((node) => node.name === scope.database)?.children ?? [];
}

function tableDetail(table: SchemaNode): string | undefined {
  const info = table.tableInfo;
  if (!info) return undefined;
  return info.rowCount === null ? info.tableType : `${info.tableType} (~${info.rowCount} rows)`;
}

export function tableEntries(scope: CompletionScope): TableEntry[] {
  return tablesOfDatabase(scope).map((table) => ({ name: table.name, detail: tableDetail(table) }));
}

function columnEntry(table: SchemaNode, column: SchemaNode, withTableName: boolean): ColumnEntry {
  const type = column.columnInfo?.dataType ?? "unknown";
  return {
    name: column.name,
    detail: withTableName ? `${type} (${table.name})` : type,
    isPrimaryKey: column.columnInfo?.isPrimaryKey === true,
  };
}

// The named table's columns (exact name).
export function columnEntries(scope: CompletionScope, table: string): ColumnEntry[] {
  const node = tablesOfDatabase(scope).find((candidate) => candidate.name === table);
  if (!node) return [];
  return (node.children ?? []).map((column) => columnEntry(node, column, false));
}

// The columns of each named table in turn, or of every table when none is
// named (their details then name the table), keeping the first entry of each
// name. A name already taken is passed over before its entry is made: a
// wide schema repeats a handful of names (id, created_at) over thousands of
// tables, and this runs at every keystroke that asks for completion.
export function distinctColumnEntries(scope: CompletionScope, tableNames?: readonly string[]): ColumnEntry[] {
  const tables = tablesOfDatabase(scope);
  const named = tableNames?.flatMap((name) => tables.find((candidate) => candidate.name === name) ?? []);
  const seen = new Set<string>();
  const entries: ColumnEntry[] = [];
  for (const table of named ?? tables) {
    for (const column of table.children ?? []) {
      if (seen.has(column.name)) continue;
      seen.add(column.name);
      entries.push(columnEntry(table, column, named === undefined));
    }
  }
  return entries;
}
