// The texts of an exported result. Every value is written as the grid shows
// it, long numbers digit for digit.
import { stringifyJson } from "../../lib/exactJson";
import type { ColumnInfo, JsonValue, QueryResult } from "../../lib/types";
import { isAbsentMarker, valueToText } from "../../lib/valueText";

// A lone CR is quoted too: a reader that takes CR as a line end would
// otherwise split the record.
function csvField(text: string): string {
  if (!/[",\r\n]/.test(text)) return text;
  return `"${text.replace(/"/g, '""')}"`;
}

export function resultToCsv(result: QueryResult): string {
  const lines: string[] = [];
  if (result.columns.length > 0 || result.rows.length > 0) {
    lines.push(result.columns.map((column) => csvField(column.name)).join(","));
  }
  for (const row of result.rows) {
    lines.push(result.columns.map((_, position) => csvField(valueToText(row[position] ?? null))).join(","));
  }
  return lines.join("\r\n");
}

// One row as an element of the exported array, written straight at its
// depth: only nested values are re-indented. Members keep column order (a
// JavaScript object would move names made of digits to the front); of two
// columns of one name the later value wins, in the first one's place.
function jsonElement(columns: ColumnInfo[], row: JsonValue[]): string {
  const members = new Map<string, JsonValue>();
  columns.forEach((column, position) => {
    const value = row[position] ?? null;
    if (!isAbsentMarker(value)) members.set(column.name, value);
  });
  if (members.size === 0) return "  {}";
  const lines: string[] = [];
  for (const [name, value] of members) {
    const text = value !== null && typeof value === "object" ? stringifyJson(value, 2).replace(/\n/g, "\n    ") : stringifyJson(value);
    lines.push(`    ${JSON.stringify(name)}: ${text}`);
  }
  return `  {\n${lines.join(",\n")}\n  }`;
}

export function resultToJson(result: QueryResult): string {
  if (result.rows.length === 0) return "[]";
  return `[\n${result.rows.map((row) => jsonElement(result.columns, row)).join(",\n")}\n]`;
}
