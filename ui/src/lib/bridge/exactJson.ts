// JSON text in and out without rounding numbers. A JavaScript number holds
// about 16 significant digits, so an unsigned 64-bit key such as
// 18446744073709551615 would come back from JSON.parse as another row's key.
// Such numbers are kept as ExactNumber, which holds the digits as sent, and
// are written back as the same bare digits.
import { isSpace, skipSpace, stringEnd, valueEnd } from "./jsonText";

export class ExactNumber {
  constructor(readonly text: string) {}

  toString(): string {
    return this.text;
  }

  // Code that goes around stringifyJson gets the digits as a JSON string,
  // never a rounded number.
  toJSON(): string {
    return this.text;
  }
}

export function isExactNumber(value: unknown): value is ExactNumber {
  return value instanceof ExactNumber;
}

// A decoded JSON value: numbers a double would round arrive as ExactNumber.
export type JsonValue = null | boolean | number | ExactNumber | string | JsonValue[] | { [key: string]: JsonValue };
export type JsonObject = { [key: string]: JsonValue };

// An object whose members keep the order they were given in. A JavaScript
// object lists names that read as array indices ("1", "2") before all other
// names, so a document held in one loses its field order. stringifyJson
// writes these members in their own order.
export class JsonMembers {
  constructor(readonly entries: ReadonlyArray<readonly [string, unknown]>) {}
}

// Fewer digits than this always survive a round trip through a double; a
// decimal point may stand among them (a stored number such as
// 12345678.123456789 has no long run of its own). An exponent of three
// digits may pass a double's range (1e400 would read as Infinity, 1e-400 as
// 0), so such a token is looked at too.
const LONG_DIGIT_RUN = /\d(?:\.?\d){15,}|[eE][+-]?\d{3,}/g;

// A number token loses nothing when the double it parses to prints back as
// the very same text.
function losesDigits(token: string): boolean {
  return String(Number(token)) !== token;
}

// One number token as parseJson decodes it inside a longer text; throws as
// JSON.parse does on a token that is not a JSON number.
export function parseNumberToken(token: string): number | ExactNumber {
  const value: unknown = JSON.parse(token);
  if (typeof value !== "number") throw new SyntaxError(`Not a JSON number: ${token}`);
  LONG_DIGIT_RUN.lastIndex = 0;
  return LONG_DIGIT_RUN.test(token) && losesDigits(token) ? new ExactNumber(token) : value;
}

function isEscaped(text: string, quote: number): boolean {
  let backslashes = 0;
  for (let at = quote - 1; at >= 0 && text.charCodeAt(at) === 92; at--) backslashes++;
  return backslashes % 2 === 1;
}

const isNumberChar = (code: number) =>
  (code >= 48 && code <= 57) || code === 46 || code === 45 || code === 43 || code === 101 || code === 69;

interface Span {
  start: number;
  end: number;
}

function numberToken(text: string, run: RegExpExecArray): Span {
  let start = run.index;
  while (start > 0 && isNumberChar(text.charCodeAt(start - 1))) start--;
  let end = run.index + run[0].length;
  while (end < text.length && isNumberChar(text.charCodeAt(end))) end++;
  return { start, end };
}

// Outside strings a number follows "[", "," or ":" and is followed by ",",
// "]" or "}" (white space allowed between). A digit run without them lies
// inside a string; one with them usually does not.
function mayStandAlone(text: string, { start, end }: Span): boolean {
  let before = start - 1;
  while (before >= 0 && isSpace(text.charCodeAt(before))) before--;
  let after = end;
  while (after < text.length && isSpace(text.charCodeAt(after))) after++;
  const opening = before < 0 ? 0 : text.charCodeAt(before);
  const closing = after >= text.length ? 0 : text.charCodeAt(after);
  return (before < 0 || opening === 91 || opening === 44 || opening === 58) &&
    (after >= text.length || closing === 44 || closing === 93 || closing === 125);
}

// The rounded number tokens, found without reading strings: a token taken by
// mistake from inside a string makes the rewritten text fail to parse (the
// inserted quote ends that string and a backslash follows it), and the
// caller then asks lossySpans.
function likelyLossySpans(text: string): Span[] {
  const spans: Span[] = [];
  LONG_DIGIT_RUN.lastIndex = 0;
  for (let run = LONG_DIGIT_RUN.exec(text); run; run = LONG_DIGIT_RUN.exec(text)) {
    const span = numberToken(text, run);
    LONG_DIGIT_RUN.lastIndex = span.end;
    if (mayStandAlone(text, span) && losesDigits(text.slice(span.start, span.end))) spans.push(span);
  }
  return spans;
}

// The same, reading every string's quotes: slower, never mistaken.
function lossySpans(text: string): Span[] {
  const spans: Span[] = [];
  let scanned = 0;
  let inString = false;
  LONG_DIGIT_RUN.lastIndex = 0;
  for (let run = LONG_DIGIT_RUN.exec(text); run; run = LONG_DIGIT_RUN.exec(text)) {
    for (let quote = text.indexOf('"', scanned); quote !== -1 && quote < run.index; quote = text.indexOf('"', quote + 1)) {
      if (!inString || !isEscaped(text, quote)) inString = !inString;
      scanned = quote + 1;
    }
    if (inString) continue;
    const span = numberToken(text, run);
    LONG_DIGIT_RUN.lastIndex = span.end;
    scanned = Math.max(scanned, span.end);
    if (losesDigits(text.slice(span.start, span.end))) spans.push(span);
  }
  return spans;
}

// A prefix no string of this text can start with: the text holds no escaped
// NUL followed by the marker.
function markerFor(text: string): string {
  let marker = "\\u0000exact";
  while (text.includes(marker)) marker += "!";
  return marker;
}

function restore(value: unknown, marker: string): unknown {
  if (typeof value === "string") {
    // Strings that start with NUL are rare; only they are compared.
    return value.charCodeAt(0) === 0 && value.startsWith(marker) ? new ExactNumber(value.slice(marker.length)) : value;
  }
  if (Array.isArray(value)) {
    for (let index = 0; index < value.length; index++) {
      const item = value[index];
      if (item !== null && (typeof item === "object" || typeof item === "string")) value[index] = restore(item, marker);
    }
    return value;
  }
  if (value !== null && typeof value === "object") {
    const members = value as Record<string, unknown>;
    for (const key of Object.keys(members)) members[key] = restore(members[key], marker);
  }
  return value;
}

function parseWithSpans(text: string, spans: Span[]): unknown {
  const marker = markerFor(text);
  const parts: string[] = [];
  let copied = 0;
  for (const { start, end } of spans) {
    parts.push(text.slice(copied, start), `"${marker}`, text.slice(start, end), '"');
    copied = end;
  }
  parts.push(text.slice(copied));
  // The marker was written escaped; parsed, it starts with a real NUL.
  return restore(JSON.parse(parts.join("")), JSON.parse(`"${marker}"`));
}

// JSON.parse, except that numbers a double would round become ExactNumber.
// Throws as JSON.parse does on text that is not JSON.
export function parseJson(text: string): unknown {
  LONG_DIGIT_RUN.lastIndex = 0;
  if (!LONG_DIGIT_RUN.test(text)) return JSON.parse(text);
  const likely = likelyLossySpans(text);
  if (likely.length === 0) return JSON.parse(text);
  try {
    return parseWithSpans(text, likely);
  } catch {
    const spans = lossySpans(text);
    return spans.length === 0 ? JSON.parse(text) : parseWithSpans(text, spans);
  }
}

function writeValue(value: unknown, indent: string, depth: number, out: string[]): boolean {
  if (value instanceof ExactNumber) {
    out.push(value.text);
    return true;
  }
  if (value instanceof JsonMembers) {
    writeObject(value.entries, indent, depth, out);
    return true;
  }
  if (value === null) {
    out.push("null");
    return true;
  }
  switch (typeof value) {
    case "string":
      out.push(JSON.stringify(value));
      return true;
    case "number":
      out.push(Number.isFinite(value) ? String(value) : "null");
      return true;
    case "boolean":
      out.push(value ? "true" : "false");
      return true;
    case "object":
      if (Array.isArray(value)) writeArray(value, indent, depth, out);
      else writeObject(Object.entries(value as Record<string, unknown>), indent, depth, out);
      return true;
    default:
      return false;
  }
}

function lineBreak(indent: string, depth: number): string {
  return indent === "" ? "" : `\n${indent.repeat(depth)}`;
}

function writeArray(items: unknown[], indent: string, depth: number, out: string[]): void {
  if (items.length === 0) {
    out.push("[]");
    return;
  }
  out.push("[");
  items.forEach((item, index) => {
    if (index > 0) out.push(",");
    out.push(lineBreak(indent, depth + 1));
    if (!writeValue(item, indent, depth + 1, out)) out.push("null");
  });
  out.push(lineBreak(indent, depth), "]");
}

function writeObject(members: Iterable<readonly [string, unknown]>, indent: string, depth: number, out: string[]): void {
  const colon = indent === "" ? ":" : ": ";
  let written = 0;
  out.push("{");
  for (const [key, member] of members) {
    const valueParts: string[] = [];
    if (!writeValue(member, indent, depth + 1, valueParts)) continue;
    out.push(written > 0 ? "," : "", lineBreak(indent, depth + 1), JSON.stringify(key), colon, ...valueParts);
    written++;
  }
  out.push(written > 0 ? lineBreak(indent, depth) : "", "}");
}

// JSON.stringify for the page's values, writing ExactNumber as its digits;
// `indent` spaces per level as JSON.stringify's third argument does.
export function stringifyJson(value: unknown, indent = 0): string {
  const out: string[] = [];
  if (!writeValue(value, " ".repeat(indent), 0, out)) return "null";
  return out.join("");
}

// The member names of a valid JSON object text, in the order the text first
// gives each.
function memberNames(text: string): string[] {
  const names: string[] = [];
  const seen = new Set<string>();
  let at = skipSpace(text, 0) + 1;
  for (;;) {
    at = skipSpace(text, at);
    if (text.charCodeAt(at) !== 34) return names;
    const end = stringEnd(text, at);
    const name = JSON.parse(text.slice(at, end)) as string;
    if (!seen.has(name)) {
      seen.add(name);
      names.push(name);
    }
    at = valueEnd(text, skipSpace(text, skipSpace(text, end) + 1));
    at = skipSpace(text, at);
    if (text.charCodeAt(at) !== 44) return names;
    at++;
  }
}

// parseJson, except that an object at the top level comes back as
// JsonMembers in the text's own order (of a repeated name, the last value in
// the first one's place, as JSON.parse keeps it). Nested objects are plain.
export function parseJsonInOrder(text: string): unknown {
  const value = parseJson(text);
  if (value === null || typeof value !== "object" || Array.isArray(value) || value instanceof ExactNumber) return value;
  const members = value as Record<string, unknown>;
  return new JsonMembers(memberNames(text).map((name) => [name, members[name]] as const));
}
