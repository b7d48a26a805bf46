// Names typed or picked by the user go into statement text only through
// these: each driver's quote characters, the closing one doubled inside.
import type { DriverType } from "../types";

export const isMysqlFamily = (driver: DriverType) => driver === "mysql" || driver === "mariadb" || driver === "tidb";
export const isPostgresFamily = (driver: DriverType) => driver === "postgres" || driver === "cockroachdb";

export function quoteSqlIdentifier(driver: DriverType, name: string): string {
  if (isMysqlFamily(driver)) return "`" + name.replaceAll("`", "``") + "`";
  if (driver === "sqlserver") return "[" + name.replaceAll("]", "]]") + "]";
  return '"' + name.replaceAll('"', '""') + '"';
}

// The inside of a single-quoted literal.
export const literalText = (text: string) => text.replaceAll("'", "''");

// A SQL Server Unicode literal: names may hold any character.
export const unicodeLiteral = (text: string) => "N'" + literalText(text) + "'";
