// The data toolbar's paging and export texts, apart from it so they are
// tested alone.
import { PAGE_SIZE } from "../../../stores/tabStore";
import type { QueryResult } from "../../../lib/bridge/types";

// No total is ever asked for: a full page may have another after it, a
// shorter one is the last.
export function hasNextPage(result: QueryResult): boolean {
  return result.rows.length === PAGE_SIZE;
}

export function hasPreviousPage(page: number): boolean {
  return page > 0;
}

// The count in the locale's grouping, then the time and the affected rows
// when there are any.
export function rowCountParts(result: QueryResult, locale?: string): string[] {
  const parts = [`${result.rows.length.toLocaleString(locale)} rows`];
  if (result.executionTimeMs > 0) parts.push(`${result.executionTimeMs}ms`);
  if (result.affectedRows > 0) parts.push(`${result.affectedRows} affected`);
  return parts;
}

// What an export writes: a table tab's page shown, never the whole table
// (no total is asked for), or a query's whole result.
export function exportScope(result: QueryResult, mode: "table" | "query", page: number, locale?: string): string {
  const count = result.rows.length;
  if (mode !== "table") return `all ${count.toLocaleString(locale)} ${count === 1 ? "row" : "rows"} of the result`;
  if (count === 0) return "this page only: no rows";
  const first = page * PAGE_SIZE + 1;
  return `this page only: rows ${first.toLocaleString(locale)}-${(first + count - 1).toLocaleString(locale)}`;
}

export const exportMenuNote = (scope: string) => `Exports ${scope}`;

export const exportDoneText = (scope: string, path: string) => `Exported ${scope}, to ${path}`;
