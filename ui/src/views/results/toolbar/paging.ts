import { PAGE_SIZE } from "../../../stores/tabStore";
import type { QueryResult } from "../../../lib/types";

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
