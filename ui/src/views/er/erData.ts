// What the ER diagram reads of the tree: the database's table names and the
// column names of the tables whose columns have loaded.
import type { Schemas } from "../../stores/schemaStore";

interface TreeTables {
  names: string[];
  columnsOf: (table: string) => string[];
}

export function treeTables(schemas: Schemas, connectionId: string, database: string): TreeTables {
  const node = schemas.get(connectionId)?.nodes.find((candidate) => candidate.name === database);
  const tables = node?.children ?? [];
  const columns = new Map<string, string[]>();
  for (const table of tables) if (table.children) columns.set(table.name, table.children.map((column) => column.name));
  return { names: tables.map((table) => table.name), columnsOf: (table) => columns.get(table) ?? [] };
}
