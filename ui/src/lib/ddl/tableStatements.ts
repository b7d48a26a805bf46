// The one statement each of the drop, truncate and rename dialogs runs on an
// existing table. The table's name is used as the tree gave it.
import type { DriverType } from "../types";
import { isMysqlFamily, isPostgresFamily, quoteSqlIdentifier, unicodeLiteral } from "./quote";

export type DropTruncateOperation = "drop" | "truncate";

// Where the tree's database node names the table's schema or database.
function qualifiedTable(driver: DriverType, database: string, table: string): string {
  const q = (name: string) => quoteSqlIdentifier(driver, name);
  if (driver === "sqlite") return q(table);
  if (driver === "sqlserver") return `${q(database)}.[dbo].${q(table)}`;
  return `${q(database)}.${q(table)}`;
}

export function buildDropTruncateSql(operation: DropTruncateOperation, driver: DriverType, database: string, table: string): string {
  const target = qualifiedTable(driver, database, table);
  if (operation === "drop") return `DROP TABLE ${target};`;
  // SQLite has no TRUNCATE; an unfiltered DELETE empties the table the same way.
  return driver === "sqlite" ? `DELETE FROM ${target};` : `TRUNCATE TABLE ${target};`;
}

export function buildRenameTableSql(driver: DriverType, database: string, oldName: string, newName: string): string {
  const q = (name: string) => quoteSqlIdentifier(driver, name);
  if (isMysqlFamily(driver)) return `RENAME TABLE ${q(database)}.${q(oldName)} TO ${q(database)}.${q(newName)};`;
  if (isPostgresFamily(driver)) return `ALTER TABLE ${q(database)}.${q(oldName)} RENAME TO ${q(newName)};`;
  // The procedure takes the new name bare: brackets would become part of it.
  if (driver === "sqlserver") return `EXEC sp_rename ${unicodeLiteral(qualifiedTable(driver, database, oldName))}, ${unicodeLiteral(newName)};`;
  if (driver === "oracle") return `RENAME ${q(oldName.toUpperCase())} TO ${q(newName.toUpperCase())};`;
  return `ALTER TABLE ${q(oldName)} RENAME TO ${q(newName)};`;
}
