// Whether a column type change keeps every value the column holds. The
// server converts each stored value as it changes the column: a shorter
// length, fewer digits or fractional seconds, or a type of another family (an
// exact number made an integer, a date-time a date, a signed number unsigned)
// cuts, rounds or refuses values, so such a change is shown before it runs.
// Only a change known to keep every value runs at once: the same type, or a
// widening within what the tables below know (int to bigint, varchar(n) to
// text, decimal(10,2) to decimal(12,2), an integer into a decimal or a double
// wide enough for it). A type they do not know keeps its values only when it
// is left as it was.
import type { DriverType } from "../bridge/types";
import { driverInfo, type TypeRules } from "../drivers";

// What a value of a type can be, as far as a widening needs to know.
type Shape =
  // `bits`: the bits of magnitude (a signed int has 31).
  | { family: "integer"; bits: number; unsigned: boolean }
  // `digits`: before the point; Infinity for an unconstrained numeric.
  | { family: "exact"; digits: number; scale: number; unsigned: boolean }
  // `mantissa`: 24 for a single, 53 for a double.
  | { family: "float"; mantissa: number; unsigned: boolean }
  // `holds`: the most a value can take (characters, bytes, bits); `fits`: the
  // least the type is sure to take, where it counts bytes of a character set
  // of up to four bytes a character. `national`: a Unicode type beside a
  // code-page one, which keeps characters the code page lacks.
  | { family: "text" | "binary" | "bits"; fixed: boolean; holds: number; fits: number; national: boolean }
  // One type of date or time (`kind`) with its fractional second digits.
  | { family: "time"; kind: string; fraction: number };

type SizedFamily = "text" | "binary" | "bits";

// A type's name (its words outside the parentheses, lower case, without the
// sign words) to its shape, given the numbers between its parentheses (null
// for none; Infinity for MAX) and its sign. Null where the numbers say
// something the table does not model (MySQL's FLOAT(7,4)).
type ShapeOf = (numbers: readonly number[] | null, unsigned: boolean) => Shape | null;

const integer =
  (bytes: number, alwaysUnsigned = false): ShapeOf =>
  (_, unsigned) => {
    const positive = unsigned || alwaysUnsigned;
    return { family: "integer", bits: bytes * 8 - (positive ? 0 : 1), unsigned: positive };
  };

// Precision and scale, a lone precision meaning a scale of 0; `unwritten` is
// what the server takes for none.
const exact =
  (unwritten: { digits: number; scale: number }): ShapeOf =>
  (numbers, unsigned) => {
    if (numbers === null) return { family: "exact", ...unwritten, unsigned };
    const [precision, scale = 0] = numbers;
    return { family: "exact", digits: precision - scale, scale, unsigned };
  };

// A money type: its digits fixed by the type.
const money =
  (digits: number): ShapeOf =>
  (_, unsigned) => ({ family: "exact", digits, scale: 4, unsigned });

// FLOAT(p) is a single up to 24 bits of precision and a double beyond.
const float =
  (unwrittenMantissa: number): ShapeOf =>
  (numbers, unsigned) => {
    if (numbers !== null && numbers.length > 1) return null;
    const mantissa = numbers === null ? unwrittenMantissa : numbers[0] <= 24 ? 24 : 53;
    return { family: "float", mantissa, unsigned };
  };

const double: ShapeOf = (numbers, unsigned) => (numbers === null ? { family: "float", mantissa: 53, unsigned } : null);
const single: ShapeOf = (numbers, unsigned) => (numbers === null ? { family: "float", mantissa: 24, unsigned } : null);

interface Sized {
  fixed?: boolean;
  national?: boolean;
  // The length the server takes for none; null where it asks for one.
  unwritten: number | null;
}

const sized =
  (family: SizedFamily, { fixed = false, national = false, unwritten }: Sized): ShapeOf =>
  (numbers) => {
    const length = numbers?.[0] ?? unwritten;
    return length === null ? null : { family, fixed, holds: length, fits: length, national };
  };

// MySQL's TEXT and BLOB types count bytes: a TEXT of 65,535 bytes holds at
// most as many characters and is sure to take a quarter of them.
const mysqlLob =
  (family: "text" | "binary", bytes: number): ShapeOf =>
  (numbers) =>
    numbers === null ? { family, fixed: false, holds: bytes, fits: family === "text" ? Math.floor(bytes / 4) : bytes, national: false } : null;

const time =
  (kind: string, unwritten: number): ShapeOf =>
  (numbers) => ({ family: "time", kind, fraction: numbers?.[0] ?? unwritten });

const TEXT = (sizes: Sized) => sized("text", sizes);

const MYSQL_TYPES: Record<string, ShapeOf> = {
  tinyint: integer(1),
  bool: integer(1),
  boolean: integer(1),
  smallint: integer(2),
  mediumint: integer(3),
  int: integer(4),
  integer: integer(4),
  bigint: integer(8),
  decimal: exact({ digits: 10, scale: 0 }),
  numeric: exact({ digits: 10, scale: 0 }),
  dec: exact({ digits: 10, scale: 0 }),
  fixed: exact({ digits: 10, scale: 0 }),
  float: float(24),
  double: double,
  "double precision": double,
  real: double,
  char: TEXT({ fixed: true, unwritten: 1 }),
  character: TEXT({ fixed: true, unwritten: 1 }),
  nchar: TEXT({ fixed: true, unwritten: 1 }),
  "national char": TEXT({ fixed: true, unwritten: 1 }),
  varchar: TEXT({ unwritten: null }),
  "character varying": TEXT({ unwritten: null }),
  nvarchar: TEXT({ unwritten: null }),
  "national varchar": TEXT({ unwritten: null }),
  tinytext: mysqlLob("text", 255),
  text: mysqlLob("text", 65_535),
  mediumtext: mysqlLob("text", 16_777_215),
  longtext: mysqlLob("text", 4_294_967_295),
  binary: sized("binary", { fixed: true, unwritten: 1 }),
  varbinary: sized("binary", { unwritten: null }),
  tinyblob: mysqlLob("binary", 255),
  blob: mysqlLob("binary", 65_535),
  mediumblob: mysqlLob("binary", 16_777_215),
  longblob: mysqlLob("binary", 4_294_967_295),
  // A number of up to n bits: more bits keep it.
  bit: sized("bits", { unwritten: 1 }),
  date: time("date", 0),
  time: time("time", 0),
  datetime: time("datetime", 0),
  timestamp: time("timestamp", 0),
};

const POSTGRES_TYPES: Record<string, ShapeOf> = {
  smallint: integer(2),
  int2: integer(2),
  smallserial: integer(2),
  serial2: integer(2),
  integer: integer(4),
  int: integer(4),
  int4: integer(4),
  serial: integer(4),
  serial4: integer(4),
  bigint: integer(8),
  int8: integer(8),
  bigserial: integer(8),
  serial8: integer(8),
  numeric: exact({ digits: Infinity, scale: Infinity }),
  decimal: exact({ digits: Infinity, scale: Infinity }),
  real: single,
  float4: single,
  "double precision": double,
  float8: double,
  float: float(53),
  // A blank-padded char read as a varchar loses its padding: only another
  // char keeps it.
  char: TEXT({ fixed: true, unwritten: 1 }),
  character: TEXT({ fixed: true, unwritten: 1 }),
  bpchar: TEXT({ fixed: true, unwritten: Infinity }),
  varchar: TEXT({ unwritten: Infinity }),
  "character varying": TEXT({ unwritten: Infinity }),
  text: TEXT({ unwritten: Infinity }),
  bytea: sized("binary", { unwritten: Infinity }),
  // A longer bit string pads a value with zero bits; a bit varying does not.
  bit: sized("bits", { fixed: true, unwritten: 1 }),
  "bit varying": sized("bits", { unwritten: Infinity }),
  varbit: sized("bits", { unwritten: Infinity }),
  date: time("date", 0),
  time: time("time", 6),
  "time without time zone": time("time", 6),
  timetz: time("timetz", 6),
  "time with time zone": time("timetz", 6),
  timestamp: time("timestamp", 6),
  "timestamp without time zone": time("timestamp", 6),
  timestamptz: time("timestamptz", 6),
  "timestamp with time zone": time("timestamptz", 6),
};

// varchar counts bytes of a code page, nvarchar UTF-16 units: a code-page
// character takes one unit, so a varchar(n) fits an nvarchar(n).
const SQLSERVER_TYPES: Record<string, ShapeOf> = {
  tinyint: integer(1, true),
  smallint: integer(2),
  int: integer(4),
  bigint: integer(8),
  decimal: exact({ digits: 18, scale: 0 }),
  numeric: exact({ digits: 18, scale: 0 }),
  dec: exact({ digits: 18, scale: 0 }),
  smallmoney: money(6),
  money: money(15),
  real: single,
  float: float(53),
  char: TEXT({ fixed: true, unwritten: 1 }),
  varchar: TEXT({ unwritten: 1 }),
  text: TEXT({ unwritten: Infinity }),
  nchar: TEXT({ fixed: true, national: true, unwritten: 1 }),
  nvarchar: TEXT({ national: true, unwritten: 1 }),
  ntext: TEXT({ national: true, unwritten: Infinity }),
  binary: sized("binary", { fixed: true, unwritten: 1 }),
  varbinary: sized("binary", { unwritten: 1 }),
  image: sized("binary", { unwritten: Infinity }),
  date: time("date", 0),
  time: time("time", 7),
  datetime2: time("datetime2", 7),
  datetimeoffset: time("datetimeoffset", 7),
};

const TYPES: Record<TypeRules, Record<string, ShapeOf>> = { mysql: MYSQL_TYPES, postgres: POSTGRES_TYPES, sqlserver: SQLSERVER_TYPES };

// What the server does to the values as it changes the column.
const RETYPE_EFFECTS: Record<TypeRules, string> = {
  mysql:
    "The server converts every value to the new type, rounding numbers and times to what it keeps. Under a non-strict SQL mode a value that does not fit is cut, clipped or zeroed; under a strict one it makes the server refuse the change, which then changes nothing.",
  postgres:
    "The server converts every value to the new type, rounding numbers and times to what it keeps. A value that does not fit (a longer text, a number out of range) is refused rather than cut, and the change then changes nothing.",
  sqlserver:
    "The server converts every value to the new type, cutting or rounding numbers and times to what it keeps. A value that does not fit (a longer text, a number out of range) is refused, and the change then changes nothing.",
};

// Words that say a number's sign; zerofill makes it unsigned.
const SIGN_WORDS = new Set(["unsigned", "signed", "zerofill"]);

interface ParsedType {
  name: string;
  numbers: number[] | null;
  unsigned: boolean;
  // The character set it names, lower case, or null for none.
  characterSet: string | null;
}

// The words of a type text outside single and double quotes, lower-cased,
// with its parenthesised part standing as one word.
function parseType(text: string): ParsedType {
  const open = text.indexOf("(");
  const close = open < 0 ? -1 : text.indexOf(")", open);
  const inside = open < 0 || close < 0 ? null : text.slice(open + 1, close);
  const outside = open < 0 || close < 0 ? text : text.slice(0, open) + " " + text.slice(close + 1);
  const words = outside.toLowerCase().split(/\s+/).filter((word) => word !== "");
  const clause = words.findIndex((word, at) => word === "collate" || word === "charset" || (word === "character" && words[at + 1] === "set"));
  const typeWords = clause < 0 ? words : words.slice(0, clause);
  const setAt = words.findIndex((word, at) => word === "charset" || (word === "set" && words[at - 1] === "character"));
  const numbers = inside === null ? null : inside.split(",").map((part) => (part.trim().toLowerCase() === "max" ? Infinity : Number(part.trim())));
  return {
    name: typeWords.filter((word) => !SIGN_WORDS.has(word)).join(" "),
    numbers,
    unsigned: typeWords.includes("unsigned") || typeWords.includes("zerofill"),
    characterSet: setAt < 0 ? null : (words[setAt + 1] ?? null),
  };
}

// The text as the server reads it: letter case and runs of white space
// outside quotes count for nothing, nor does white space beside parentheses
// and commas.
function normalized(text: string): string {
  let out = "";
  let quote: string | null = null;
  for (const char of text.trim()) {
    if (quote !== null) {
      out += char;
      if (char === quote) quote = null;
    } else if (char === "'" || char === '"' || char === "`") {
      quote = char;
      out += char;
    } else out += /\s/.test(char) ? " " : char.toLowerCase();
  }
  return out.replace(/ +/g, " ").replace(/ ?([(),]) ?/g, "$1");
}

// The decimal digits of an integer type's largest magnitude.
const integerDigits = (bits: number) => (2n ** BigInt(bits) - 1n).toString().length;

function integerKept(from: Extract<Shape, { family: "integer" }>, to: Shape): boolean {
  if (to.family !== "integer" && to.family !== "exact" && to.family !== "float") return false;
  if (to.unsigned && !from.unsigned) return false;
  if (to.family === "integer") return to.bits >= from.bits;
  if (to.family === "exact") return to.digits >= integerDigits(from.bits);
  return from.bits <= to.mantissa;
}

// A fixed type pads to its length, so only a fixed type of that very length
// takes another's values as they are; a text loses its padding in a varying
// one, while bytes and bits keep theirs.
function sizedKept(from: Extract<Shape, { family: SizedFamily }>, to: Shape): boolean {
  if (to.family !== from.family || to.fits < from.holds || (from.national && !to.national)) return false;
  if (to.fixed) return from.fixed && to.holds === from.holds;
  return !from.fixed || from.family !== "text";
}

function shapeKept(from: Shape, to: Shape): boolean {
  switch (from.family) {
    case "integer":
      return integerKept(from, to);
    case "exact":
      return to.family === "exact" && (from.unsigned || !to.unsigned) && to.digits >= from.digits && to.scale >= from.scale;
    // A single widened to a double shows its binary fraction in full
    // (0.1 reads 0.10000000149011612), so only the same width keeps it.
    case "float":
      return to.family === "float" && (from.unsigned || !to.unsigned) && to.mantissa === from.mantissa;
    case "time":
      return to.family === "time" && to.kind === from.kind && to.fraction >= from.fraction;
    default:
      return sizedKept(from, to);
  }
}

function shapeOf(table: Record<string, ShapeOf>, type: ParsedType): Shape | null {
  if (!Object.hasOwn(table, type.name)) return null;
  return table[type.name](type.numbers, type.unsigned);
}

// True when changing a column of type `from` to `to` keeps every stored value
// as it is. Also true where the driver changes no column's type (it refuses
// the change), as nothing stored can change there.
export function retypeKeepsValues(driver: DriverType, from: string, to: string): boolean {
  const rules = driverInfo(driver).typeRules;
  if (rules === undefined || normalized(from) === normalized(to)) return true;
  // An array keeps its values only as the same array type.
  if (from.includes("[") || to.includes("[")) return false;
  const before = parseType(from);
  const after = parseType(to);
  if (after.characterSet !== null && after.characterSet !== before.characterSet) return false;
  const fromShape = shapeOf(TYPES[rules], before);
  const toShape = shapeOf(TYPES[rules], after);
  return fromShape !== null && toShape !== null && shapeKept(fromShape, toShape);
}

// What the question before such a change says the server does, or null where
// the driver changes no column's type.
export function retypeEffect(driver: DriverType): string | null {
  const rules = driverInfo(driver).typeRules;
  return rules === undefined ? null : RETYPE_EFFECTS[rules];
}
