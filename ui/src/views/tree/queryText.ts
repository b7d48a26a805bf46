// The query text a table's menu copies or opens in a new tab: the first 100
// rows, in the connection's own language, with names quoted the way the
// table dialogs quote them.
import { qualifiedTableName } from "../../lib/ddl/quote";
import { driverInfo } from "../../lib/drivers";
import type { DriverType } from "../../lib/bridge/types";

export function tableQueryText(driver: DriverType, database: string, table: string): string {
  const info = driverInfo(driver);
  if (info.kind === "document") return `{"find": ${JSON.stringify(table)}, "filter": {}, "limit": 100}`;
  const name = qualifiedTableName(driver, database, table);
  return info.paging === "top" ? `SELECT TOP 100 * FROM ${name}` : `SELECT * FROM ${name} LIMIT 100`;
}
