// The one statement each of the drop, truncate and rename dialogs runs on an
// existing table. The table's name is used as the tree gave it.
import type { DriverType } from "../bridge/types";
import { driverInfo } from "../drivers";
import { isMysqlFamily, isPostgresFamily, qualifiedTableName, quoteSqlIdentifier, unicodeLiteral } from "./quote";

export type DropTruncateOperation = "drop" | "truncate";

export function buildDropTruncateSql(operation: DropTruncateOperation, driver: DriverType, database: string, table: string): string {
  const target = qualifiedTableName(driver, database, table);
  if (operation === "drop") return `DROP TABLE ${target};`;
  // Without TRUNCATE an unfiltered DELETE empties the table the same way.
  return driverInfo(driver).truncates ? `TRUNCATE TABLE ${target};` : `DELETE FROM ${target};`;
}

export function buildRenameTableSql(driver: DriverType, database: string, oldName: string, newName: string): string {
  const q = (name: string) => quoteSqlIdentifier(driver, name);
  const table = (name: string) => qualifiedTableName(driver, database, name);
  if (isMysqlFamily(driver)) return `RENAME TABLE ${table(oldName)} TO ${table(newName)};`;
  if (isPostgresFamily(driver)) return `ALTER TABLE ${table(oldName)} RENAME TO ${q(newName)};`;
  // The procedure takes the new name bare: brackets would become part of it.
  if (driver === "sqlserver") return `EXEC sp_rename ${unicodeLiteral(table(oldName))}, ${unicodeLiteral(newName)};`;
  if (driver === "oracle") return `RENAME ${q(oldName.toUpperCase())} TO ${q(newName.toUpperCase())};`;
  return `ALTER TABLE ${q(oldName)} RENAME TO ${q(newName)};`;
}
