// Cell values as text and back: what a cell shows, what the quick filter and
// the copies read, and what an edit text sends.
import { isExactNumber, parseJson, stringifyJson } from "../bridge/exactJson";

// The cell of a document field that is missing: { "$undefined": true }.
export function isAbsentMarker(value: unknown): boolean {
  if (value === null || typeof value !== "object" || Array.isArray(value) || isExactNumber(value)) return false;
  const keys = Object.keys(value);
  return keys.length === 1 && keys[0] === "$undefined" && (value as Record<string, unknown>).$undefined === true;
}

export function valueToText(value: unknown): string {
  if (value === null || value === undefined || isAbsentMarker(value)) return "";
  if (isExactNumber(value)) return value.text;
  switch (typeof value) {
    case "string":
      return value;
    case "object":
      return stringifyJson(value);
    case "boolean":
      return value ? "true" : "false";
    default:
      return String(value);
  }
}

// The first word of a type name, in lower case: "timestamp" of "timestamp
// with time zone", "decimal" of "DECIMAL(10,2)", "int" of "int unsigned".
function baseTypeWord(dataType: string): string {
  return dataType.trim().toLowerCase().split(/[\s(]/, 1)[0];
}

// Types whose values are numbers, moments, truth values or identifiers and
// addresses of a fixed form, as the kinds name them: no text can be stored
// there, so an empty cell can only mean NULL.
const NO_TEXT_TYPES = new Set([
  ..."int integer smallint bigint tinyint mediumint int2 int4 int8 serial smallserial bigserial serial2 serial4 serial8".split(" "),
  ..."decimal numeric dec fixed real float float4 float8 double money smallmoney number".split(" "),
  ..."date time datetime datetime2 smalldatetime datetimeoffset timestamp timestamptz timetz interval year".split(" "),
  ..."boolean bool bit".split(" "),
  ..."uuid uniqueidentifier inet cidr macaddr macaddr8".split(" "),
]);

// Whether a column of this type can hold a text. A type not known here is
// taken as one that can: what is typed into it is sent as typed, and a
// server that refuses it says so.
export function holdsText(dataType: string | undefined): boolean {
  if (dataType === undefined) return true;
  const word = baseTypeWord(dataType);
  // SQLite reads any type naming INT as an integer's.
  return !NO_TEXT_TYPES.has(word) && !(word.includes("int") && !word.includes("point") && !word.includes("interval"));
}

// An edit is the text typed, or null where Set NULL asked for NULL. In a
// column that holds text the text is the value as typed, the empty text and
// the word null included; elsewhere the empty text and the word null (in any
// letter case) mean NULL. Nothing is trimmed.
export function editTextToValue(text: string | null, dataType: string | undefined): string | null {
  if (text === null) return null;
  if (holdsText(dataType)) return text;
  return text === "" || text.toLowerCase() === "null" ? null : text;
}

function startsLikeJson(trimmed: string): boolean {
  return trimmed.startsWith("{") || trimmed.startsWith("[");
}

// True when the text is a JSON object or array (around white space). Asked
// after every key in the value editor: a text that cannot be one is told
// apart from its first characters alone.
export function isJsonText(text: string): boolean {
  if (!/^\s*[[{]/.test(text)) return false;
  const trimmed = text.trim();
  if (!startsLikeJson(trimmed)) return false;
  try {
    parseJson(trimmed);
    return true;
  } catch {
    return false;
  }
}

// An object or array text pretty-printed with two spaces; anything else as it
// is. Long numbers keep every digit.
export function formatIfJson(text: string): [string, boolean] {
  const trimmed = text.trim();
  if (!startsLikeJson(trimmed)) return [text, false];
  try {
    return [stringifyJson(parseJson(trimmed), 2), true];
  } catch {
    return [text, false];
  }
}

// The JSON text rewritten with `indent` spaces, or null when it does not parse.
export function rewriteJson(text: string, indent: number): string | null {
  try {
    return stringifyJson(parseJson(text.trim()), indent);
  } catch {
    return null;
  }
}

// How much of a text a grid cell draws: a cell shows a few hundred characters
// at most, while WebKit lays out (and shapes) every character it is given, so
// a cell drawing a text of a million characters held the page for minutes.
// The value, its editor and its copies keep the whole text.
export const DRAWN_TEXT_LIMIT = 2000;

export function drawnText(text: string): string {
  if (text.length <= DRAWN_TEXT_LIMIT) return text;
  // Never half a surrogate pair.
  const end = /[\uD800-\uDBFF]/.test(text[DRAWN_TEXT_LIMIT - 1]) ? DRAWN_TEXT_LIMIT - 1 : DRAWN_TEXT_LIMIT;
  return `${text.slice(0, end)}…`;
}
