// The texts of an exported result. Every value is written as the grid shows
// it, long numbers digit for digit.
//
// A result of 100,000 rows makes a file of tens of megabytes, so the text is
// built once, in pieces of about PIECE_LENGTH characters that can be written
// out one after another: no piece outlives its write, and no whole-file text
// is ever copied again (re-escaping it, joining it).
import { isExactNumber, stringifyJson } from "../../lib/exactJson";
import type { ColumnInfo, JsonValue, QueryResult } from "../../lib/types";
import { isAbsentMarker, valueToText } from "../../lib/valueText";

export const PIECE_LENGTH = 1 << 20;

// Gathers small texts and hands them on as pieces of about `pieceLength`
// characters: joining one array per piece copies each character once.
class PieceGatherer {
  private parts: string[] = [];
  private length = 0;

  constructor(private readonly pieceLength: number) {}

  add(text: string): void {
    this.parts.push(text);
    this.length += text.length;
  }

  full(): boolean {
    return this.length >= this.pieceLength;
  }

  take(): string {
    const piece = this.parts.join("");
    this.parts = [];
    this.length = 0;
    return piece;
  }
}

// A lone CR is quoted too: a reader that takes CR as a line end would
// otherwise split the record.
const NEEDS_QUOTES = /[",\r\n]/;

function csvField(text: string): string {
  if (!NEEDS_QUOTES.test(text)) return text;
  return `"${text.replace(/"/g, '""')}"`;
}

// Cells and separators go to the gatherer one by one: a line built by
// concatenation would leave a string behind for every cell, and a result of a
// million cells would make the web process hold hundreds of megabytes of them
// until its next collection.
function addCsvLine(gatherer: PieceGatherer, row: JsonValue[], columnCount: number): void {
  for (let position = 0; position < columnCount; position++) {
    if (position > 0) gatherer.add(",");
    gatherer.add(csvField(valueToText(row[position] ?? null)));
  }
}

export function* csvPieces(result: QueryResult, pieceLength = PIECE_LENGTH): Generator<string> {
  const columnCount = result.columns.length;
  if (columnCount === 0 && result.rows.length === 0) return;
  const gatherer = new PieceGatherer(pieceLength);
  gatherer.add(result.columns.map((column) => csvField(column.name)).join(","));
  for (const row of result.rows) {
    gatherer.add("\r\n");
    addCsvLine(gatherer, row, columnCount);
    if (gatherer.full()) yield gatherer.take();
  }
  yield gatherer.take();
}

export function resultToCsv(result: QueryResult): string {
  return [...csvPieces(result)].join("");
}

// A member's value as the exported text writes it at its depth: only nested
// values are re-indented. Scalars take the short road; stringifyJson writes
// the same text for them.
function jsonMemberValue(value: JsonValue): string {
  if (value === null) return "null";
  if (isExactNumber(value)) return value.text;
  switch (typeof value) {
    case "string":
      return JSON.stringify(value);
    case "number":
      return Number.isFinite(value) ? String(value) : "null";
    case "boolean":
      return value ? "true" : "false";
    case "object":
      return stringifyJson(value, 2).replace(/\n/g, "\n    ");
    default:
      return stringifyJson(value);
  }
}

function memberLines(members: Iterable<[string, JsonValue]>): string {
  let lines = "";
  for (const [name, value] of members) {
    lines += `${lines === "" ? "" : ",\n"}    ${JSON.stringify(name)}: ${jsonMemberValue(value)}`;
  }
  return lines === "" ? "  {}" : `  {\n${lines}\n  }`;
}

// Members keep column order (a JavaScript object would move names made of
// digits to the front); of two columns of one name the later value wins, in
// the first one's place.
function jsonElementOfSharedNames(columns: ColumnInfo[], row: JsonValue[]): string {
  const members = new Map<string, JsonValue>();
  columns.forEach((column, position) => {
    const value = row[position] ?? null;
    if (!isAbsentMarker(value)) members.set(column.name, value);
  });
  return memberLines(members);
}

// With every column name distinct, a row's members are its cells in column
// order, each name's head written once for the whole result; like the CSV
// cells, the parts go to the gatherer one by one.
function addDistinctElement(gatherer: PieceGatherer, heads: string[], row: JsonValue[]): void {
  let members = 0;
  for (let position = 0; position < heads.length; position++) {
    const value = row[position] ?? null;
    if (isAbsentMarker(value)) continue;
    gatherer.add(members++ === 0 ? "  {\n" : ",\n");
    gatherer.add(heads[position]);
    gatherer.add(jsonMemberValue(value));
  }
  gatherer.add(members === 0 ? "  {}" : "\n  }");
}

function jsonElementWriter(columns: ColumnInfo[]): (gatherer: PieceGatherer, row: JsonValue[]) => void {
  const names = columns.map((column) => column.name);
  if (new Set(names).size < names.length) {
    return (gatherer, row) => gatherer.add(jsonElementOfSharedNames(columns, row));
  }
  const heads = names.map((name) => `    ${JSON.stringify(name)}: `);
  return (gatherer, row) => addDistinctElement(gatherer, heads, row);
}

export function* jsonPieces(result: QueryResult, pieceLength = PIECE_LENGTH): Generator<string> {
  if (result.rows.length === 0) {
    yield "[]";
    return;
  }
  const addElement = jsonElementWriter(result.columns);
  const gatherer = new PieceGatherer(pieceLength);
  gatherer.add("[\n");
  for (let index = 0; index < result.rows.length; index++) {
    if (index > 0) gatherer.add(",\n");
    addElement(gatherer, result.rows[index]);
    if (gatherer.full()) yield gatherer.take();
  }
  gatherer.add("\n]");
  yield gatherer.take();
}

export function resultToJson(result: QueryResult): string {
  return [...jsonPieces(result)].join("");
}
