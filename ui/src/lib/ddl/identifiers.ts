// The core's rule for the names it puts into SQL text, and its wording: the
// table dialogs refuse a name here, before their statement runs, that the
// core would refuse once the new table or column is opened.
import { driverInfo } from "../drivers";
import type { DriverType } from "../bridge/types";

type IdentifierLabel = "table" | "column";

const MAX_IDENTIFIER_BYTES = 128;
const IDENTIFIER_CHAR = /^[ #$\-_\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]$/u;
// Shown escaped in a message, as the core shows them.
const UNPRINTABLE = /[\p{Zs}\p{Zl}\p{Zp}\p{Cc}\p{Cf}\p{Cs}\p{Co}\p{Cn}\p{Grapheme_Extend}]/u;
const ESCAPES: Record<string, string> = { "\0": "\\0", "\t": "\\t", "\r": "\\r", "\n": "\\n", "\\": "\\\\" };

function escaped(char: string, quote: '"' | "'"): string {
  if (char in ESCAPES) return ESCAPES[char];
  if (char === quote) return `\\${quote}`;
  if (char !== " " && UNPRINTABLE.test(char)) return `\\u{${char.codePointAt(0)!.toString(16)}}`;
  return char;
}

const quotedChar = (char: string) => `'${escaped(char, "'")}'`;
const quotedText = (text: string) => `"${Array.from(text, (char) => escaped(char, '"')).join("")}"`;

// The core's refusal of the name, or null when the core takes it. Drivers
// that write no SQL take any name.
export function identifierProblem(driver: DriverType | undefined, name: string, label: IdentifierLabel): string | null {
  if (!driverInfo(driver).checksIdentifiers) return null;
  if (name === "") return `Invalid input: ${label} name is empty`;
  if (new TextEncoder().encode(name).length > MAX_IDENTIFIER_BYTES) return `Invalid input: ${label} name is too long (>128 chars)`;
  const bad = Array.from(name).find((char) => !IDENTIFIER_CHAR.test(char));
  if (bad === undefined) return null;
  return `Invalid input: ${label} name contains illegal character ${quotedChar(bad)}: ${quotedText(name)}`;
}

// The first refusal among the names, each with its label, in order.
export function firstIdentifierProblem(
  driver: DriverType | undefined,
  names: ReadonlyArray<readonly [string, IdentifierLabel]>,
): string | null {
  for (const [name, label] of names) {
    const problem = identifierProblem(driver, name, label);
    if (problem !== null) return problem;
  }
  return null;
}
