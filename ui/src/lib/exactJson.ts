// JSON text in and out without rounding numbers. A JavaScript number holds
// about 16 significant digits, so an unsigned 64-bit key such as
// 18446744073709551615 would come back from JSON.parse as another row's key.
// Such numbers are kept as ExactNumber, which holds the digits as sent, and
// are written back as the same bare digits.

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

// Fewer digits than this always survive a round trip through a double.
const LONG_DIGIT_RUN = /\d{16,}/g;

// A number token loses nothing when the double it parses to prints back as
// the very same text.
function losesDigits(token: string): boolean {
  return String(Number(token)) !== token;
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

// The number tokens outside strings that a double would round. Quotes are
// followed with indexOf, so only texts holding a long digit run pay for it.
function lossySpans(text: string): Span[] {
  const spans: Span[] = [];
  let scanned = 0;
  let inString = false;
  LONG_DIGIT_RUN.lastIndex = 0;
  for (let match = LONG_DIGIT_RUN.exec(text); match; match = LONG_DIGIT_RUN.exec(text)) {
    for (let quote = text.indexOf('"', scanned); quote !== -1 && quote < match.index; quote = text.indexOf('"', quote + 1)) {
      if (!inString || !isEscaped(text, quote)) inString = !inString;
      scanned = quote + 1;
    }
    if (inString) continue;
    let start = match.index;
    while (start > 0 && isNumberChar(text.charCodeAt(start - 1))) start--;
    let end = match.index + match[0].length;
    while (end < text.length && isNumberChar(text.charCodeAt(end))) end++;
    LONG_DIGIT_RUN.lastIndex = end;
    scanned = Math.max(scanned, end);
    if (losesDigits(text.slice(start, end))) spans.push({ start, end });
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
  if (typeof value === "string") return value.startsWith(marker) ? new ExactNumber(value.slice(marker.length)) : value;
  if (Array.isArray(value)) {
    for (let index = 0; index < value.length; index++) value[index] = restore(value[index], marker);
    return value;
  }
  if (value !== null && typeof value === "object") {
    const members = value as Record<string, unknown>;
    for (const key of Object.keys(members)) members[key] = restore(members[key], marker);
  }
  return value;
}

// JSON.parse, except that numbers a double would round become ExactNumber.
// Throws as JSON.parse does on text that is not JSON.
export function parseJson(text: string): unknown {
  LONG_DIGIT_RUN.lastIndex = 0;
  if (!LONG_DIGIT_RUN.test(text)) return JSON.parse(text);
  const spans = lossySpans(text);
  if (spans.length === 0) return JSON.parse(text);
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

function writeValue(value: unknown, indent: string, depth: number, out: string[]): boolean {
  if (value instanceof ExactNumber) {
    out.push(value.text);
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
      else writeObject(value as Record<string, unknown>, indent, depth, out);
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

function writeObject(members: Record<string, unknown>, indent: string, depth: number, out: string[]): void {
  const colon = indent === "" ? ":" : ": ";
  let written = 0;
  out.push("{");
  for (const [key, member] of Object.entries(members)) {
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
