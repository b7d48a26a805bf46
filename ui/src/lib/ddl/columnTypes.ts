// When a new column type keeps fewer characters or digits than the stored
// one: the server then cuts or rounds what the column holds, so the change
// is shown before it runs. Only types of one kind are compared (two lengths,
// two precisions and scales, two counts of fractional seconds).
import type { DriverType } from "../bridge/types";
import { isMysqlFamily, isPostgresFamily } from "./quote";

type Kind = "length" | "exact" | "fraction";

// The type names of each kind, lower case, words joined by one space.
const KINDS: Record<string, Kind> = {
  char: "length",
  character: "length",
  bpchar: "length",
  varchar: "length",
  "character varying": "length",
  nchar: "length",
  nvarchar: "length",
  binary: "length",
  varbinary: "length",
  bit: "length",
  "bit varying": "length",
  varbit: "length",
  decimal: "exact",
  numeric: "exact",
  dec: "exact",
  fixed: "exact",
  time: "fraction",
  timetz: "fraction",
  "time with time zone": "fraction",
  "time without time zone": "fraction",
  timestamp: "fraction",
  timestamptz: "fraction",
  "timestamp with time zone": "fraction",
  "timestamp without time zone": "fraction",
  datetime: "fraction",
  datetime2: "fraction",
  datetimeoffset: "fraction",
};

// Words that qualify a type without changing what it holds.
const QUALIFIERS = new Set(["unsigned", "signed", "zerofill"]);

interface ParsedType {
  name: string;
  // The numbers between the parentheses; null for none, Infinity for MAX.
  numbers: number[] | null;
}

function parseType(text: string): ParsedType {
  const open = text.indexOf("(");
  const close = open < 0 ? -1 : text.indexOf(")", open);
  const inside = open < 0 || close < 0 ? null : text.slice(open + 1, close);
  const outside = open < 0 || close < 0 ? text : text.slice(0, open) + " " + text.slice(close + 1);
  const words = outside.toLowerCase().split(/\s+/).filter((word) => word !== "");
  const stop = words.findIndex((word) => ["character", "charset", "collate"].includes(word) && words.length > 1 && word !== words[0]);
  const named = (stop < 0 ? words : words.slice(0, stop)).filter((word) => !QUALIFIERS.has(word));
  const numbers = inside === null ? null : inside.split(",").map((part) => (part.trim().toLowerCase() === "max" ? Infinity : Number(part.trim())));
  return { name: named.join(" "), numbers };
}

// What a type without parentheses keeps, by the server's own rule.
function unwritten(kind: Kind, name: string, driver: DriverType): number[] {
  const postgres = isPostgresFamily(driver);
  if (kind === "length") {
    const bounded = isMysqlFamily(driver) || driver === "sqlserver" || ["char", "character", "bpchar", "nchar", "bit"].includes(name);
    return [bounded ? 1 : Infinity];
  }
  if (kind === "exact") return postgres ? [Infinity, Infinity] : driver === "sqlserver" ? [18, 0] : [10, 0];
  if (postgres) return [6];
  return driver === "sqlserver" ? [name === "datetime" ? 3 : 7] : [0];
}

// Precision and scale, with a lone precision meaning a scale of 0.
const exactDigits = (numbers: number[]) => [numbers[0], numbers[1] ?? 0];

// True when `to` keeps fewer characters or digits than `from`: a shorter
// length, a smaller precision, scale or count of integer digits, or fewer
// fractional seconds. Types of different kinds are not compared.
export function typeNarrows(driver: DriverType, from: string, to: string): boolean {
  const before = parseType(from);
  const after = parseType(to);
  const kind = KINDS[before.name];
  if (kind === undefined || KINDS[after.name] !== kind) return false;
  const was = before.numbers ?? unwritten(kind, before.name, driver);
  const becomes = after.numbers ?? unwritten(kind, after.name, driver);
  if (kind !== "exact") return becomes[0] < was[0];
  const [wasPrecision, wasScale] = exactDigits(was);
  const [precision, scale] = exactDigits(becomes);
  return precision < wasPrecision || scale < wasScale || precision - scale < wasPrecision - wasScale;
}
