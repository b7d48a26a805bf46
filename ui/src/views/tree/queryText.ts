// The query text a table's menu copies or opens in a new tab: the first 100
// rows, in the connection's own language, with names quoted the way the
// table dialogs quote them.
import { driverInfo, type Quoting } from "../../lib/drivers";
import type { DriverType } from "../../lib/types";

const QUOTERS: Record<Quoting, (name: string) => string> = {
  backtick: (name) => "`" + name.replaceAll("`", "``") + "`",
  bracket: (name) => "[" + name.replaceAll("]", "]]") + "]",
  double: (name) => '"' + name.replaceAll('"', '""') + '"',
};

export function qualifiedTableName(driver: DriverType, database: string, table: string): string {
  const info = driverInfo(driver);
  const quote = QUOTERS[info.quoting];
  const parts = info.databaseInTableName ? [database] : [];
  if (info.defaultSchema !== undefined) parts.push(info.defaultSchema);
  parts.push(table);
  return parts.map(quote).join(".");
}

export function tableQueryText(driver: DriverType, database: string, table: string): string {
  const info = driverInfo(driver);
  if (info.kind === "document") return `{"find": ${JSON.stringify(table)}, "filter": {}, "limit": 100}`;
  const name = qualifiedTableName(driver, database, table);
  return info.paging === "top" ? `SELECT TOP 100 * FROM ${name}` : `SELECT * FROM ${name} LIMIT 100`;
}
