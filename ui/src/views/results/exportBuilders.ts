// The texts of an exported result. Every value is written as the grid shows
// it, long numbers digit for digit.
import type { QueryResult } from "../../lib/types";
import { valueToText } from "../../lib/valueText";
import { rowAsJson } from "./copyFormats";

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

export function resultToJson(result: QueryResult): string {
  if (result.rows.length === 0) return "[]";
  const objects = result.rows.map((row) => `  ${rowAsJson(result.columns, row).replace(/\n/g, "\n  ")}`);
  return `[\n${objects.join(",\n")}\n]`;
}
