// The texts of an exported result. Every value is written as the grid shows
// it, long numbers digit for digit.
//
// A result of 100,000 rows makes a file of tens of megabytes, so the text is
// built once, in pieces of about PIECE_LENGTH bytes that can be written
// out one after another: no piece outlives its write, and no whole-file text
// is ever copied again (re-escaping it, joining it).
import { isExactNumber, stringifyJson } from "../../../lib/bridge/exactJson";
import { cellDocument, documentOfText } from "../../../lib/cells/jsonEdits";
import type { CellReader } from "../../../lib/bridge/resultRows";
import type { ColumnInfo, JsonValue, QueryResult } from "../../../lib/bridge/types";
import { isAbsentMarker, valueToText } from "../../../lib/cells/valueText";

const PIECE_LENGTH = 1 << 18;

// Gathers small texts and hands them on as pieces of about `pieceLength`
// bytes. The texts are written as UTF-8 into one buffer that serves every
// piece, and each piece becomes a string once: gathering strings to join them
// would leave garbage of several times the file's size behind, which the web
// process holds until its next collection. Whole numbers are written digit by
// digit for the same reason. Lone surrogates become U+FFFD, as in any UTF-8
// text of them.
class PieceGatherer {
  private bytes: Uint8Array;
  private used = 0;
  private readonly decoder = new TextDecoder();

  constructor(private readonly pieceLength: number) {
    this.bytes = new Uint8Array(Math.min(pieceLength, PIECE_LENGTH) + 1024);
  }

  private room(count: number): void {
    if (this.used + count <= this.bytes.length) return;
    const larger = new Uint8Array(Math.max(this.bytes.length * 2, this.used + count));
    larger.set(this.bytes.subarray(0, this.used));
    this.bytes = larger;
  }

  add(text: string): void {
    this.addSpan(text, 0, text.length);
  }

  // text.slice(start, end), without making it.
  addSpan(text: string, start: number, end: number): void {
    this.room((end - start) * 3);
    const bytes = this.bytes;
    let at = this.used;
    for (let index = start; index < end; index++) {
      let code = text.charCodeAt(index);
      if (code < 0x80) {
        bytes[at++] = code;
        continue;
      }
      if (code < 0x800) {
        bytes[at++] = 0xc0 | (code >> 6);
        bytes[at++] = 0x80 | (code & 0x3f);
        continue;
      }
      if (code >= 0xd800 && code <= 0xdfff) {
        const low = index + 1 < end ? text.charCodeAt(index + 1) : 0;
        if (code <= 0xdbff && low >= 0xdc00 && low <= 0xdfff) {
          code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          index++;
          bytes[at++] = 0xf0 | (code >> 18);
          bytes[at++] = 0x80 | ((code >> 12) & 0x3f);
          bytes[at++] = 0x80 | ((code >> 6) & 0x3f);
          bytes[at++] = 0x80 | (code & 0x3f);
          continue;
        }
        code = 0xfffd;
      }
      bytes[at++] = 0xe0 | (code >> 12);
      bytes[at++] = 0x80 | ((code >> 6) & 0x3f);
      bytes[at++] = 0x80 | (code & 0x3f);
    }
    this.used = at;
  }

  // The same text as String(value) gives.
  addNumber(value: number): void {
    if (!Number.isSafeInteger(value) || Object.is(value, -0)) return this.add(String(value));
    this.room(17);
    let rest = value;
    if (rest < 0) {
      this.bytes[this.used++] = 0x2d;
      rest = -rest;
    }
    let digits = 1;
    for (let bound = 10; bound <= rest; bound *= 10) digits++;
    const end = this.used + digits;
    for (let at = end - 1; at >= this.used; at--) {
      this.bytes[at] = 0x30 + (rest % 10);
      rest = Math.floor(rest / 10);
    }
    this.used = end;
  }

  full(): boolean {
    return this.used >= this.pieceLength;
  }

  take(): string {
    const piece = this.decoder.decode(this.bytes.subarray(0, this.used));
    this.used = 0;
    return piece;
  }
}

// A lone CR is quoted too: a reader that takes CR as a line end would
// otherwise split the record.
const NEEDS_QUOTES = /[",\r\n]/;

// As psql's CSV: NULL is an empty field, so the empty text is written
// quoted, and the two read back apart.
const EMPTY_TEXT = '""';

function csvField(text: string): string {
  if (text === "") return EMPTY_TEXT;
  if (!NEEDS_QUOTES.test(text)) return text;
  return `"${text.replace(/"/g, '""')}"`;
}

// Cells, their quotes and the separators go to the gatherer one by one: a
// line built by concatenation would leave a string behind for every cell, and
// a result of a million cells would make the web process hold hundreds of
// megabytes of them until its next collection.
function addCsvCell(gatherer: PieceGatherer, value: JsonValue): void {
  if (typeof value === "number") return gatherer.addNumber(value);
  if (value === "") return gatherer.add(EMPTY_TEXT);
  const text = valueToText(value);
  if (!NEEDS_QUOTES.test(text)) return gatherer.add(text);
  gatherer.add('"');
  gatherer.add(text.includes('"') ? text.replace(/"/g, '""') : text);
  gatherer.add('"');
}

const isCsvSpecial = (code: number) => code === 34 || code === 44 || code === 13 || code === 10;

function addCsvSpan(gatherer: PieceGatherer, text: string, start: number, end: number): void {
  if (start === end) return gatherer.add(EMPTY_TEXT);
  let at = start;
  while (at < end && !isCsvSpecial(text.charCodeAt(at))) at++;
  if (at === end) return gatherer.addSpan(text, start, end);
  addCsvCell(gatherer, text.slice(start, end));
}

// A line's cells as readCells gives them: a cell whose reply text is what
// it shows is copied from there.
function csvLineReader(gatherer: PieceGatherer): { reader: CellReader; startLine(): void } {
  let cells = 0;
  const separate = () => {
    if (cells++ > 0) gatherer.add(",");
  };
  const reader: CellReader = {
    string: (text, start, end) => {
      separate();
      addCsvSpan(gatherer, text, start, end);
    },
    token: (text, start, end) => {
      separate();
      gatherer.addSpan(text, start, end);
    },
    value: (value) => {
      separate();
      addCsvCell(gatherer, value);
    },
  };
  return { reader, startLine: () => (cells = 0) };
}

export function* csvPieces(result: QueryResult, pieceLength = PIECE_LENGTH): Generator<string> {
  const columnCount = result.columns.length;
  if (columnCount === 0 && result.rows.length === 0) return;
  const gatherer = new PieceGatherer(pieceLength);
  gatherer.add(result.columns.map((column) => csvField(column.name)).join(","));
  const line = csvLineReader(gatherer);
  for (let index = 0; index < result.rows.length; index++) {
    gatherer.add("\r\n");
    line.startLine();
    result.rows.readCells(index, columnCount, line.reader);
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

// What JSON.stringify would escape in a string: quote, backslash, control
// characters and surrogates (a lone one is escaped; a pair merely takes the
// long road).
const NEEDS_ESCAPES = /["\\\u0000-\u001f\ud800-\udfff]/;

// jsonMemberValue's text, without a string of its own for finite numbers and
// for strings that need no escapes.
function addJsonMemberValue(gatherer: PieceGatherer, value: JsonValue): void {
  if (typeof value === "number" && Number.isFinite(value)) return gatherer.addNumber(value);
  if (typeof value === "string" && !NEEDS_ESCAPES.test(value)) {
    gatherer.add('"');
    gatherer.add(value);
    gatherer.add('"');
    return;
  }
  gatherer.add(jsonMemberValue(value));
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
function jsonElementOfSharedNames(columns: ColumnInfo[], row: JsonValue[], documents: ReadonlySet<string>): string {
  const members = new Map<string, JsonValue>();
  columns.forEach((column, position) => {
    const value = row[position] ?? null;
    if (isAbsentMarker(value)) return;
    members.set(column.name, cellDocument(value, column.name, documents));
  });
  return memberLines(members);
}

// With every column name distinct, a row's members are its cells in column
// order, each name's head written once for the whole result; like the CSV
// cells, the parts go to the gatherer one by one.
// Lone surrogates and control characters take jsonMemberValue's road; a
// string without escapes holds no quote or backslash.
const isJsonSpecial = (code: number) => code < 0x20 || (code >= 0xd800 && code <= 0xdfff);

function addJsonSpan(gatherer: PieceGatherer, text: string, start: number, end: number): void {
  let at = start;
  while (at < end && !isJsonSpecial(text.charCodeAt(at))) at++;
  if (at < end) return gatherer.add(jsonMemberValue(text.slice(start, end)));
  gatherer.add('"');
  gatherer.addSpan(text, start, end);
  gatherer.add('"');
}

// An element's members as readCells gives the row's cells; like a CSV line,
// cells whose reply text is what they show are copied from there.
function distinctElementWriter(
  heads: string[],
  isDocument: boolean[],
): (gatherer: PieceGatherer, rows: QueryResult["rows"], index: number) => void {
  let gatherer: PieceGatherer;
  let position = 0;
  let members = 0;
  const head = () => {
    gatherer.add(members++ === 0 ? "  {\n" : ",\n");
    gatherer.add(heads[position++]);
  };
  const reader: CellReader = {
    string: (text, start, end) => {
      const document = isDocument[position];
      head();
      if (document) gatherer.add(jsonMemberValue(documentOfText(text.slice(start, end))));
      else addJsonSpan(gatherer, text, start, end);
    },
    token: (text, start, end) => {
      head();
      gatherer.addSpan(text, start, end);
    },
    value: (value) => {
      if (isAbsentMarker(value)) {
        position++;
        return;
      }
      const document = typeof value === "string" && isDocument[position];
      head();
      addJsonMemberValue(gatherer, document ? documentOfText(value) : value);
    },
  };
  return (into, rows, index) => {
    gatherer = into;
    position = 0;
    members = 0;
    rows.readCells(index, heads.length, reader);
    gatherer.add(members === 0 ? "  {}" : "\n  }");
  };
}

// Writes the elements of `rows`, one call per row in order. The rows are
// read without being kept, as the grid keeps those it draws.
function jsonElementWriter({ columns, rows }: QueryResult, documents: ReadonlySet<string>): (gatherer: PieceGatherer, index: number) => void {
  const names = columns.map((column) => column.name);
  if (new Set(names).size < names.length) {
    const each = rows[Symbol.iterator]();
    return (gatherer) => gatherer.add(jsonElementOfSharedNames(columns, each.next().value ?? [], documents));
  }
  const addDistinct = distinctElementWriter(
    names.map((name) => `    ${JSON.stringify(name)}: `),
    names.map((name) => documents.has(name)),
  );
  return (gatherer, index) => addDistinct(gatherer, rows, index);
}

// `documents` names the columns whose cells are their JSON documents' texts.
export function* jsonPieces(result: QueryResult, pieceLength = PIECE_LENGTH, documents: ReadonlySet<string> = new Set()): Generator<string> {
  if (result.rows.length === 0) {
    yield "[]";
    return;
  }
  const addElement = jsonElementWriter(result, documents);
  const gatherer = new PieceGatherer(pieceLength);
  gatherer.add("[\n");
  for (let index = 0; index < result.rows.length; index++) {
    if (index > 0) gatherer.add(",\n");
    addElement(gatherer, index);
    if (gatherer.full()) yield gatherer.take();
  }
  gatherer.add("\n]");
  yield gatherer.take();
}

export function resultToJson(result: QueryResult, documents: ReadonlySet<string> = new Set()): string {
  return [...jsonPieces(result, PIECE_LENGTH, documents)].join("");
}
