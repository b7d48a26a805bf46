// The pending changes as SQL text for the clipboard: one UPDATE per edited
// record, then one INSERT per insert row. Nothing here is ever sent.
import { isExactNumber } from "../../../lib/bridge/exactJson";
import { isMysqlFamily, qualifiedTableName, quoteSqlIdentifier } from "../../../lib/ddl/quote";
import type { ColumnInfo, DriverType, JsonValue } from "../../../lib/bridge/types";
import { valueToText } from "../../../lib/cells/valueText";
import { groupEdits, insertData } from "./applyPlan";
import { columnTypes } from "./pendingEdits";
import type { InsertRow, PendingEdits } from "../../../lib/cells/pendingChanges";

// Only a plain decimal number goes bare: 007, 0x1A, " 7 " or Infinity would be
// read as something else than the text typed, or not at all.
const CANONICAL_DECIMAL = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$/;

const isCanonicalDecimal = (text: string) => CANONICAL_DECIMAL.test(text);

// The MySQL family reads a backslash in a quoted text as an escape.
function quotedText(driver: DriverType, text: string): string {
  const escaped = isMysqlFamily(driver) ? text.replaceAll("\\", "\\\\") : text;
  return "'" + escaped.replaceAll("'", "''") + "'";
}

export function sqlValue(driver: DriverType, value: JsonValue | undefined): string {
  if (value === null || value === undefined) return "NULL";
  if (typeof value === "boolean") return value ? "1" : "0";
  if (typeof value === "number") return String(value);
  if (isExactNumber(value)) return value.text;
  const text = valueToText(value);
  return isCanonicalDecimal(text) ? text : quotedText(driver, text);
}

export const sqlTable = (driver: DriverType, database: string, table: string) => qualifiedTableName(driver, database, table);

interface PendingSqlInput {
  driver: DriverType;
  database: string | undefined;
  table: string | undefined;
  edits: PendingEdits;
  inserts: InsertRow[];
  // The result's columns, whose types say how each text reads.
  columns: ColumnInfo[];
}

// Empty when the tab names no table or nothing is pending.
export function pendingChangesSql({ driver, database, table, edits, inserts, columns }: PendingSqlInput): string {
  if (!database || !table) return "";
  const q = (name: string) => quoteSqlIdentifier(driver, name);
  const target = sqlTable(driver, database, table);
  const statements: string[] = [];
  const types = columnTypes(columns);
  for (const update of groupEdits(edits, types)) {
    const keys = Object.entries(update.primaryKey);
    if (keys.length === 0) continue;
    const sets = Object.entries(update.data).map(([name, value]) => `  ${q(name)} = ${sqlValue(driver, value)}`);
    const where = keys.map(([name, value]) => `${q(name)} = ${sqlValue(driver, value)}`).join(" AND ");
    statements.push(`UPDATE ${target}\nSET\n${sets.join(",\n")}\nWHERE ${where};`);
  }
  for (const row of inserts) {
    const data = insertData(row, types);
    if (!data) continue;
    const names = Object.keys(data).map(q).join(", ");
    const values = Object.values(data)
      .map((value) => sqlValue(driver, value))
      .join(", ");
    statements.push(`INSERT INTO ${target} (${names})\nVALUES (${values});`);
  }
  return statements.join("\n\n");
}

