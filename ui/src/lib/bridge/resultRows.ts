// A result's rows as the grid, the copies, the export, the quick filter and
// the editors read them. A large result is held as the reply's own JSON text
// and where each row starts in it: a hundred thousand rows decoded into
// arrays of strings and numbers take several times the text, and decoding
// them all takes longer than drawing the first screen. A row is decoded when
// it is read, with exactly the values parseJson would give it.
import { parseJson, parseNumberToken, type JsonValue } from "./exactJson";
import { malformed, skipSpace, valueEnd } from "./jsonText";

export interface ResultRows extends Iterable<JsonValue[]> {
  readonly length: number;
  // The same array for the same row while it stays in use, so that a drawn
  // row whose values did not change is not drawn again.
  row(index: number): JsonValue[] | undefined;
  cell(index: number, col: number): JsonValue | undefined;
  // Hands the first `count` cells of a row to `reader` (a row with fewer
  // gives null for the rest; Infinity means every cell the row has) until
  // one of its calls returns true. Unlike
  // row(), it makes no array and, where it can, no value: a filter or an
  // export of every row then leaves next to nothing behind.
  readCells(index: number, count: number, reader: CellReader): void;
}

// A cell as readCells gives it. A cell whose text in the reply is already
// what it shows comes as that text's place, with no string made for it.
export interface CellReader {
  // A string without escapes: text[start, end) is the string, no quotes.
  string(text: string, start: number, end: number): boolean | void;
  // A number or boolean whose JSON text[start, end) is also what it shows.
  token(text: string, start: number, end: number): boolean | void;
  // Any other cell, decoded.
  value(value: JsonValue): boolean | void;
}

function readArrayCells(row: readonly JsonValue[], count: number, reader: CellReader): void {
  const last = Number.isFinite(count) ? count : row.length;
  for (let position = 0; position < last; position++) if (reader.value(row[position] ?? null)) return;
}

class ArrayRows implements ResultRows {
  constructor(private readonly rows: readonly JsonValue[][]) {}

  get length(): number {
    return this.rows.length;
  }

  row(index: number): JsonValue[] | undefined {
    return this.rows[index];
  }

  cell(index: number, col: number): JsonValue | undefined {
    return this.rows[index]?.[col];
  }

  readCells(index: number, count: number, reader: CellReader): void {
    const row = this.rows[index];
    if (row) readArrayCells(row, count, reader);
  }

  [Symbol.iterator](): Iterator<JsonValue[]> {
    return this.rows[Symbol.iterator]();
  }
}

// Rows already decoded, as a small reply or a test gives them.
export function rowsOf(rows: readonly JsonValue[][]): ResultRows {
  return new ArrayRows(rows);
}

const NO_ROWS: ResultRows = rowsOf([]);

function decodeCell(text: string, start: number, end: number): JsonValue {
  const first = text.charCodeAt(start);
  if (first === 34) {
    // Without escapes the string is its own text.
    const inner = text.slice(start + 1, end - 1);
    return inner.includes("\\") ? (JSON.parse(text.slice(start, end)) as string) : inner;
  }
  if (first === 91 || first === 123) return parseJson(text.slice(start, end)) as JsonValue;
  const token = text.slice(start, end);
  if (first === 110 || first === 116 || first === 102) return JSON.parse(token) as JsonValue;
  // Most numbers print back as their own token: then they are that double,
  // with no digit lost ("Infinity" and "NaN" end in a letter).
  const number = +token;
  return String(number) === token && isDigit(token.charCodeAt(token.length - 1)) ? number : parseNumberToken(token);
}

const isDigit = (code: number) => code >= 48 && code <= 57;

// A JSON integer other than -0 shows as its own digits: as the double it
// is, or, when a double would round it, as ExactNumber.
function isPlainInteger(text: string, start: number, end: number): boolean {
  let at = text.charCodeAt(start) === 45 ? start + 1 : start;
  if (at === end || (text.charCodeAt(at) === 48 && (end - at > 1 || at > start))) return false;
  for (; at < end; at++) if (!isDigit(text.charCodeAt(at))) return false;
  return true;
}

const isWord = (text: string, start: number, end: number, word: string) => end - start === word.length && text.startsWith(word, start);

function readCell(text: string, start: number, end: number, reader: CellReader): boolean | void {
  const first = text.charCodeAt(start);
  if (first === 34) {
    for (let at = start + 1; at < end - 1; at++) if (text.charCodeAt(at) === 92) return reader.value(decodeCell(text, start, end));
    return reader.string(text, start + 1, end - 1);
  }
  if (isPlainInteger(text, start, end) || isWord(text, start, end, "true") || isWord(text, start, end, "false")) return reader.token(text, start, end);
  return reader.value(isWord(text, start, end, "null") ? null : decodeCell(text, start, end));
}

// Hands `visit` the span of each of the first `count` cells of the array
// whose "[" is at `start`, with `sink`, until a call returns true. Returns
// how many cells were handed over, or -1 when a call stopped the walk.
function walkCells<Sink>(
  text: string,
  start: number,
  count: number,
  visit: (text: string, start: number, end: number, sink: Sink) => boolean | void,
  sink: Sink,
): number {
  let at = skipSpace(text, start + 1);
  let position = 0;
  if (text.charCodeAt(at) === 93) return position;
  while (position < count) {
    const end = valueEnd(text, at);
    if (visit(text, at, end, sink)) return -1;
    position++;
    at = skipSpace(text, end);
    const code = text.charCodeAt(at);
    if (code === 93) break;
    if (code !== 44) throw malformed(at);
    at = skipSpace(text, at + 1);
  }
  return position;
}

// readCells over the array whose "[" is at `start`.
function readTextCells(text: string, start: number, count: number, reader: CellReader): void {
  if (text.charCodeAt(start) !== 91) return readArrayCells(decodeRow(text, start), count, reader);
  let position = walkCells(text, start, count, readCell, reader);
  if (position >= 0 && Number.isFinite(count)) for (; position < count; position++) if (reader.value(null)) return;
}

function collectCell(text: string, start: number, end: number, cells: JsonValue[]): void {
  cells.push(decodeCell(text, start, end));
}

// The cells of the array whose "[" is at `start`.
function decodeRow(text: string, start: number): JsonValue[] {
  if (text.charCodeAt(start) !== 91) return parseJson(text.slice(start, valueEnd(text, start))) as JsonValue[];
  const cells: JsonValue[] = [];
  walkCells(text, start, Infinity, collectCell, cells);
  return cells;
}

// Rows decoded lately, kept for their identity: more than a screen holds.
const KEPT_ROWS = 1024;

class TextRows implements ResultRows {
  private readonly kept = new Map<number, JsonValue[]>();

  constructor(
    private readonly text: string,
    private readonly starts: Uint32Array,
  ) {}

  get length(): number {
    return this.starts.length;
  }

  row(index: number): JsonValue[] | undefined {
    if (!(index >= 0 && index < this.starts.length)) return undefined;
    let row = this.kept.get(index);
    if (row === undefined) {
      row = decodeRow(this.text, this.starts[index]);
      if (this.kept.size >= KEPT_ROWS) this.kept.delete(this.kept.keys().next().value!);
      this.kept.set(index, row);
    }
    return row;
  }

  cell(index: number, col: number): JsonValue | undefined {
    return this.row(index)?.[col];
  }

  readCells(index: number, count: number, reader: CellReader): void {
    if (!(index >= 0 && index < this.starts.length)) return;
    const row = this.kept.get(index);
    if (row) readArrayCells(row, count, reader);
    else readTextCells(this.text, this.starts[index], count, reader);
  }

  // Reads every row without keeping them, so that a filter or an export does
  // not push the drawn rows out.
  *[Symbol.iterator](): Iterator<JsonValue[]> {
    for (let index = 0; index < this.starts.length; index++) yield this.kept.get(index) ?? decodeRow(this.text, this.starts[index]);
  }
}

// The rows of the JSON array whose "[" is at `start` of `text`, and the end
// of that array. Every row's brackets and strings are checked here.
export function rowsInText(text: string, start: number): { rows: ResultRows; end: number } {
  if (text.charCodeAt(start) !== 91) throw malformed(start);
  let starts = new Uint32Array(1024);
  let count = 0;
  let at = skipSpace(text, start + 1);
  if (text.charCodeAt(at) === 93) return { rows: NO_ROWS, end: at + 1 };
  for (;;) {
    if (count === starts.length) {
      const grown = new Uint32Array(starts.length * 2);
      grown.set(starts);
      starts = grown;
    }
    starts[count++] = at;
    at = skipSpace(text, valueEnd(text, at));
    const code = text.charCodeAt(at);
    if (code === 93) return { rows: new TextRows(text, starts.slice(0, count)), end: at + 1 };
    if (code !== 44) throw malformed(at);
    at = skipSpace(text, at + 1);
  }
}

// Every row's position, in order.
export function rowPositions(rows: ResultRows): number[] {
  return Array.from({ length: rows.length }, (_, position) => position);
}
