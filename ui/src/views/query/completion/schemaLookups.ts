// The names completion offers, read from the object tree the page already
// holds for the active tab's connection. Nothing here asks the core.
import type { SchemaNode } from "../../../stores/schemaStore";

// The database nodes of the tab's connection and the tab's database.
export interface CompletionScope {
  databases: readonly SchemaNode[];
  database: string | undefined;
}

export interface TableEntry {
  name: string;
  detail: string | undefined;
}

export interface ColumnEntry {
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

function columnsOf(table: SchemaNode, withTableName: boolean): ColumnEntry[] {
  return (table.children ?? []).map((column) => {
    const type = column.columnInfo?.dataType ?? "unknown";
    return {
      name: column.name,
      detail: withTableName ? `${type} (${table.name})` : type,
      isPrimaryKey: column.columnInfo?.isPrimaryKey === true,
    };
  });
}

// The named table's columns (exact name), or every table's when none is named.
export function columnEntries(scope: CompletionScope, table?: string): ColumnEntry[] {
  const tables = tablesOfDatabase(scope);
  if (table === undefined) return tables.flatMap((node) => columnsOf(node, true));
  const node = tables.find((candidate) => candidate.name === table);
  return node ? columnsOf(node, false) : [];
}

// The first entry of each name.
export function onePerName<T extends { name: string }>(entries: readonly T[]): T[] {
  const seen = new Set<string>();
  return entries.filter((entry) => {
    if (seen.has(entry.name)) return false;
    seen.add(entry.name);
    return true;
  });
}
