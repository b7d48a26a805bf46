// Cell values as text and back: what a cell shows, what the quick filter and
// the copies read, and what an edit text sends.
import { isExactNumber, parseJson, stringifyJson } from "./exactJson";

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

// The empty text and the word null in any letter case mean NULL; nothing is
// trimmed.
export function editTextToValue(text: string): string | null {
  return text === "" || text.toLowerCase() === "null" ? null : text;
}

function startsLikeJson(trimmed: string): boolean {
  return trimmed.startsWith("{") || trimmed.startsWith("[");
}

// True when the text is a JSON object or array (around white space).
export function isJsonText(text: string): boolean {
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
