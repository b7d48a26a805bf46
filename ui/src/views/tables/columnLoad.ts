// What the edit-structure dialog reads of a table: its columns and, where a
// statement may restate one, the columns' full definitions.
import { executeQuery, getTableDdl, listColumns } from "../../lib/bridge/commands";
import {
  mysqlColumnDefinitions,
  sqlServerColumnDefinitions,
  sqlServerColumnsQuery,
  type ColumnDefinitions,
} from "../../lib/ddl/columnDefinitions";
import { isMysqlFamily } from "../../lib/ddl/quote";
import { errorText } from "../../lib/bridge/errorText";
import type { ColumnInfo, DriverType } from "../../lib/bridge/types";

export interface LoadedTable {
  columns: ColumnInfo[];
  definitions?: ColumnDefinitions;
  // Why the definitions could not be read; the columns still load.
  definitionsError?: string;
}

async function readDefinitions(connectionId: string, driver: DriverType, database: string, table: string): Promise<ColumnDefinitions | undefined> {
  if (isMysqlFamily(driver)) return mysqlColumnDefinitions(await getTableDdl(connectionId, database, table));
  if (driver === "sqlserver") return sqlServerColumnDefinitions(await executeQuery(connectionId, sqlServerColumnsQuery(table), database));
  return undefined;
}

// A failed column listing rejects; a failed definition read does not.
export async function loadTable(connectionId: string, driver: DriverType, database: string, table: string): Promise<LoadedTable> {
  const columns = await listColumns(connectionId, database, table);
  try {
    return { columns, definitions: await readDefinitions(connectionId, driver, database, table) };
  } catch (reason) {
    return { columns, definitionsError: errorText(reason) };
  }
}
