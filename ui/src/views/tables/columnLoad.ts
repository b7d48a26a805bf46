// What the table dialogs read of a table: its columns and their full
// definitions, which a restating statement keeps and a retype starts from.
import { executeQuery, getTableDdl, listColumns } from "../../lib/bridge/commands";
import {
  mysqlColumnDefinitions,
  mysqlColumnType,
  postgresColumnDefinitions,
  postgresColumnsQuery,
  sqlServerColumnDefinitions,
  sqlServerColumnsQuery,
  type ColumnDefinitions,
} from "../../lib/ddl/columnDefinitions";
import { isMysqlFamily } from "../../lib/ddl/quote";
import { errorText } from "../../lib/bridge/errorText";
import type { ColumnInfo, DriverType } from "../../lib/bridge/types";

interface LoadedTable {
  columns: ColumnInfo[];
  definitions?: ColumnDefinitions;
  // Why the definitions could not be read; the columns still load.
  definitionsError?: string;
}

// The drivers whose catalog type names lack a length, precision or collation
// the server's own statements state.
export const readsDefinitions = (driver: DriverType) => isMysqlFamily(driver) || driver === "sqlserver" || driver === "postgres";

// Undefined where the catalog's own type names are whole (SQLite keeps the
// declared type) or the driver has no definitions to read.
export async function readDefinitions(connectionId: string, driver: DriverType, database: string, table: string): Promise<ColumnDefinitions | undefined> {
  if (isMysqlFamily(driver)) return mysqlColumnDefinitions(await getTableDdl(connectionId, database, table));
  if (driver === "sqlserver") return sqlServerColumnDefinitions(await executeQuery(connectionId, sqlServerColumnsQuery(table), database));
  if (driver === "postgres") return postgresColumnDefinitions(await executeQuery(connectionId, postgresColumnsQuery(database, table), database));
  return undefined;
}

// Each column's type as the server writes it, from its definition.
export function fullColumnTypes(driver: DriverType, definitions: ColumnDefinitions): Map<string, string> {
  const types = new Map<string, string>();
  for (const [name, definition] of definitions) types.set(name, isMysqlFamily(driver) ? mysqlColumnType(definition) : definition);
  return types;
}

// Where the edit-structure dialog's statements restate a column's definition.
const restatesDefinitions = (driver: DriverType) => isMysqlFamily(driver) || driver === "sqlserver";

// A failed column listing rejects; a failed definition read does not.
export async function loadTable(connectionId: string, driver: DriverType, database: string, table: string): Promise<LoadedTable> {
  const columns = await listColumns(connectionId, database, table);
  if (!restatesDefinitions(driver)) return { columns };
  try {
    return { columns, definitions: await readDefinitions(connectionId, driver, database, table) };
  } catch (reason) {
    return { columns, definitionsError: errorText(reason) };
  }
}
