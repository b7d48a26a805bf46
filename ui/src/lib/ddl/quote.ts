// Names typed or picked by the user go into statement text only through
// these: each driver's quote characters, the closing one doubled inside.
import { driverInfo, type Quoting } from "../drivers";
import type { DriverType } from "../bridge/types";

export const isMysqlFamily = (driver: DriverType) => driverInfo(driver).family === "mysql";
export const isPostgresFamily = (driver: DriverType) => driverInfo(driver).family === "postgres";

const QUOTERS: Record<Quoting, (name: string) => string> = {
  backtick: (name) => "`" + name.replaceAll("`", "``") + "`",
  bracket: (name) => "[" + name.replaceAll("]", "]]") + "]",
  double: (name) => '"' + name.replaceAll('"', '""') + '"',
};

export function quoteSqlIdentifier(driver: DriverType, name: string): string {
  return QUOTERS[driverInfo(driver).quoting](name);
}

// A table as statements name it: under its database where that names part of
// a table's name, then under the driver's default schema. Without a database
// (null) the table's name stands alone.
export function qualifiedTableName(driver: DriverType, database: string | null, table: string): string {
  const info = driverInfo(driver);
  const quote = QUOTERS[info.quoting];
  if (database === null || !info.databaseInTableName) return quote(table);
  const parts = [database];
  if (info.defaultSchema !== undefined) parts.push(info.defaultSchema);
  parts.push(table);
  return parts.map(quote).join(".");
}

// A name the table statements write, as the driver's server stores it.
export const upperCased = (driver: DriverType, name: string) => (driverInfo(driver).upperCasesNames ? name.toUpperCase() : name);

// The inside of a single-quoted literal.
export const literalText = (text: string) => text.replaceAll("'", "''");

// A SQL Server Unicode literal: names may hold any character.
export const unicodeLiteral = (text: string) => "N'" + literalText(text) + "'";
