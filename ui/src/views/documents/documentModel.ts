// What the document view draws, copies and matches, apart from React.
import { isExactNumber, JsonMembers, stringifyJson } from "../../lib/bridge/exactJson";
import { cellDocument, NO_JSON_COLUMNS } from "../../lib/cells/jsonEdits";
import { rowPositions } from "../../lib/bridge/resultRows";
import type { ColumnInfo, JsonValue, QueryResult } from "../../lib/bridge/types";
import { isAbsentMarker, valueToText } from "../../lib/cells/valueText";

export const STRING_CUT_CHARS = 280;
export const ARRAY_FIRST_ITEMS = 50;
export const ARRAY_MORE_ITEMS = 200;
// Past this the invisible full text of a folded or cut value would cost more
// to draw than it gives a text selection.
export const HIDDEN_TEXT_MAX_CHARS = 20_000;
export const INITIAL_EXPAND_DEPTH = 2;

type ExtendedKind = "oid" | "date" | "decimal";
const EXTENDED_KEYS: Record<string, ExtendedKind> = { $oid: "oid", $date: "date", $numberDecimal: "decimal" };

export function isPlainObject(value: unknown): value is Record<string, JsonValue> {
  return value !== null && typeof value === "object" && !Array.isArray(value) && !isExactNumber(value);
}

// A typed document value arrives as a one-key object holding its text.
export function parseExtendedScalar(value: unknown): { kind: ExtendedKind; text: string } | null {
  if (!isPlainObject(value)) return null;
  const keys = Object.keys(value);
  if (keys.length !== 1 || !Object.hasOwn(EXTENDED_KEYS, keys[0])) return null;
  const inner = value[keys[0]];
  return typeof inner === "string" ? { kind: EXTENDED_KEYS[keys[0]], text: inner } : null;
}

export function valueToCopyText(value: JsonValue): string {
  const extended = parseExtendedScalar(value);
  if (extended) return extended.text;
  if (value === null) return "null";
  if (typeof value === "object" && !isExactNumber(value)) return stringifyJson(value, 2);
  return valueToText(value);
}

export type Document = Map<string, JsonValue>;

// Column order; a later column of the same name wins; absent fields are left
// out; a cell of a column in `documents` is the document its text holds.
export function documentOf(columns: ColumnInfo[], row: JsonValue[], documents: ReadonlySet<string> = NO_JSON_COLUMNS): Document {
  const document: Document = new Map();
  columns.forEach((column, position) => {
    const cell = row[position] ?? null;
    if (isAbsentMarker(cell)) document.delete(column.name);
    else document.set(column.name, cellDocument(cell, column.name, documents));
  });
  return document;
}

export function documentIdOf(document: Document): string | null {
  if (!document.has("_id")) return null;
  const id = document.get("_id") ?? null;
  if (id === null || isAbsentMarker(id)) return null;
  const extended = parseExtendedScalar(id);
  if (extended) return extended.text;
  if (typeof id === "object" && !isExactNumber(id)) return stringifyJson(id);
  return valueToText(id);
}

// The fields in the document's own order, names made of digits included.
export function documentCopyText(document: Document): string {
  return stringifyJson(new JsonMembers([...document]), 2);
}

export function hiddenJsonText(value: JsonValue): string | null {
  const text = stringifyJson(value);
  return text.length <= HIDDEN_TEXT_MAX_CHARS ? text : null;
}

export function shownRowIndices(result: QueryResult, filter: string | undefined): number[] {
  const needle = (filter ?? "").trim().toLowerCase();
  if (!needle) return rowPositions(result.rows);
  const shown: number[] = [];
  let index = 0;
  for (const row of result.rows) {
    if (row.some((cell) => valueToText(cell).toLowerCase().includes(needle))) shown.push(index);
    index++;
  }
  return shown;
}

interface TextPiece {
  text: string;
  marked: boolean;
}

// Case-blind, left to right, occurrences never overlap.
export function highlightPieces(text: string, filter: string): TextPiece[] {
  if (!filter) return [{ text, marked: false }];
  const haystack = text.toLowerCase();
  const needle = filter.toLowerCase();
  const pieces: TextPiece[] = [];
  let from = 0;
  for (let at = haystack.indexOf(needle); at !== -1; at = haystack.indexOf(needle, from)) {
    if (at > from) pieces.push({ text: text.slice(from, at), marked: false });
    pieces.push({ text: text.slice(at, at + needle.length), marked: true });
    from = at + needle.length;
  }
  if (from < text.length || pieces.length === 0) pieces.push({ text: text.slice(from), marked: false });
  return pieces;
}

export function countWord(count: number, word: string): string {
  return `${count.toLocaleString()} ${word}${count === 1 ? "" : "s"}`;
}

export function headerCountText(shown: number, total: number, filter: string): string {
  const base = countWord(shown, "document");
  return filter && shown !== total ? `${base} · filtered from ${total.toLocaleString()}` : base;
}

// What stands in the list's place when no card shows: a filter that hides
// every document, or a result without any (pending insert rows are drawn
// by the table view only).
export function emptyListTexts(total: number, pendingInserts: number): string[] {
  if (total > 0) return ["No documents match the filter.", `${countWord(total, "document")} hidden`];
  if (pendingInserts === 0) return ["No documents."];
  return ["No documents.", `${countWord(pendingInserts, "pending insert row")}, shown in the table view`];
}

export function dateTooltip(text: string): string {
  const time = Date.parse(text);
  return Number.isNaN(time) ? "Date" : `Date · ${new Date(time).toLocaleString()}`;
}
