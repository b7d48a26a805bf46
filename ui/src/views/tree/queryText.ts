// The query text a table's menu copies or opens in a new tab: the first 100
// rows, in the connection's own language, with names quoted the way the
// table dialogs quote them.
import type { DriverType } from "../../lib/types";

const backticked = (name: string) => "`" + name.replaceAll("`", "``") + "`";
const bracketed = (name: string) => "[" + name.replaceAll("]", "]]") + "]";
const doubleQuoted = (name: string) => '"' + name.replaceAll('"', '""') + '"';

export function qualifiedTableName(driver: DriverType, database: string, table: string): string {
  switch (driver) {
    case "mysql":
    case "mariadb":
    case "tidb":
      return `${backticked(database)}.${backticked(table)}`;
    case "sqlserver":
      return `${bracketed(database)}.[dbo].${bracketed(table)}`;
    case "sqlite":
      // The database node of a SQLite connection is the file itself.
      return doubleQuoted(table);
    default:
      return `${doubleQuoted(database)}.${doubleQuoted(table)}`;
  }
}

export function tableQueryText(driver: DriverType, database: string, table: string): string {
  if (driver === "mongodb") return `{"find": ${JSON.stringify(table)}, "filter": {}, "limit": 100}`;
  const name = qualifiedTableName(driver, database, table);
  // SQL Server has no LIMIT clause.
  if (driver === "sqlserver") return `SELECT TOP 100 * FROM ${name}`;
  return `SELECT * FROM ${name} LIMIT 100`;
}
