// Documents made from rows, their copy text and Extended JSON scalars.
import { describe, expect, it } from "vitest";
import { ExactNumber } from "../../lib/bridge/exactJson";
import type { ColumnInfo, JsonValue, QueryResult } from "../../lib/bridge/types";
import {
  documentCopyText,
  documentIdOf,
  documentOf,
  headerCountText,
  hiddenJsonText,
  highlightPieces,
  parseExtendedScalar,
  shownRowIndices,
  valueToCopyText,
} from "./documentModel";

const ABSENT = { $undefined: true };
const HEX = "65a1b2c3d4e5f60718293a4b";
const cols = (...names: string[]): ColumnInfo[] => names.map((name) => ({ name, dataType: "", isNullable: true, isPrimaryKey: false }));
const result = (columns: ColumnInfo[], rows: JsonValue[][]): QueryResult =>
  ({ columns, rows, affectedRows: 0, executionTimeMs: 0 }) as unknown as QueryResult;

describe("parseExtendedScalar", () => {
  it.each<[string, unknown, ReturnType<typeof parseExtendedScalar>]>([
    ["oid", { $oid: HEX }, { kind: "oid", text: HEX }],
    ["date", { $date: "2024-01-02T03:04:05Z" }, { kind: "date", text: "2024-01-02T03:04:05Z" }],
    ["decimal", { $numberDecimal: "1.10" }, { kind: "decimal", text: "1.10" }],
    ["second key", { $oid: HEX, x: 1 }, null],
    ["non-string inner", { $date: 17 }, null],
    ["other key", { $numberLong: "5" }, null],
    ["array", [{ $oid: HEX }], null],
    ["null", null, null],
    ["string", HEX, null],
    ["inherited key name", { toString: "x" }, null],
  ])("%s", (_, value, expected) => expect(parseExtendedScalar(value)).toEqual(expected));
});

describe("valueToCopyText", () => {
  it.each<[string, JsonValue, string]>([
    ["oid inner text", { $oid: HEX }, HEX],
    ["decimal inner text", { $numberDecimal: "12.50" }, "12.50"],
    ["null", null, "null"],
    ["object indented", { a: { b: 1 } }, '{\n  "a": {\n    "b": 1\n  }\n}'],
    ["array indented", [1, "x"], '[\n  1,\n  "x"\n]'],
    ["string bare", 'say "hi"', 'say "hi"'],
    ["boolean", false, "false"],
    ["big integer keeps digits", new ExactNumber("18446744073709551615"), "18446744073709551615"],
  ])("%s", (_, value, expected) => expect(valueToCopyText(value)).toBe(expected));
});

describe("documents from rows", () => {
  it("leaves absent fields out of the document and its copy, and a repeated name keeps the later cell", () => {
    const document = documentOf(cols("_id", "a", "b", "a"), [1, "first", ABSENT, "second"]);
    expect([...document.entries()]).toEqual([["_id", 1], ["a", "second"]]);
    expect(documentCopyText(document)).toBe('{\n  "_id": 1,\n  "a": "second"\n}');
  });

  it("copies the fields in the stored order, names made of digits included", () => {
    const document = documentOf(cols("_id", "b", "2", "1"), [1, "x", "two", ABSENT]);
    expect(documentCopyText(document)).toBe('{\n  "_id": 1,\n  "b": "x",\n  "2": "two"\n}');
  });

  it("copies typed values as their one-key objects and big integers as digits", () => {
    const document = documentOf(cols("_id", "n"), [{ $oid: HEX }, new ExactNumber("9007199254740993")]);
    expect(documentCopyText(document)).toBe(`{\n  "_id": {\n    "$oid": "${HEX}"\n  },\n  "n": 9007199254740993\n}`);
  });

  it.each<[string, string[], JsonValue[], string | null]>([
    ["no _id column", ["id"], [1], null],
    ["null _id", ["_id"], [null], null],
    ["absent _id", ["_id"], [ABSENT], null],
    ["ObjectId shows the hex alone", ["_id"], [{ $oid: HEX }], HEX],
    ["object _id as compact JSON", ["_id"], [{ a: 1, b: [2] }], '{"a":1,"b":[2]}'],
    ["number", ["_id"], [42], "42"],
    ["string", ["_id"], ["k"], "k"],
  ])("_id chip: %s", (_, names, row, expected) => expect(documentIdOf(documentOf(cols(...names), row))).toBe(expected));
});

describe("hiddenJsonText", () => {
  const sized = (length: number) => ({ s: "x".repeat(length - '{"s":""}'.length) });
  it.each<[string, JsonValue, string | null]>([
    ["small object", { a: [1, 2] }, '{"a":[1,2]}'],
    ["exactly 20,000 characters", sized(20_000), JSON.stringify(sized(20_000))],
    ["one character over", sized(20_001), null],
    ["30,000-character string", "y".repeat(30_000), null],
  ])("%s", (_, value, expected) => expect(hiddenJsonText(value)).toBe(expected));
});

describe("quick filter", () => {
  const rows: JsonValue[][] = [
    [1, "Alice"],
    [2, "bob"],
    [3, { who: "MALICE" }],
    [4, null],
    [5, { $oid: HEX }],
  ];
  const r = result(cols("id", "name"), rows);
  it.each<[string, string | undefined, number[]]>([
    ["no filter", undefined, [0, 1, 2, 3, 4]],
    ["blank filter", "   ", [0, 1, 2, 3, 4]],
    ["trimmed, any case, inside JSON", "  ALICE ", [0, 2]],
    ["type keys match", "oid", [4]],
    ["null matches nothing", "null", []],
    ["keys match", "who", [2]],
  ])("%s", (_, filter, expected) => expect(shownRowIndices(r, filter)).toEqual(expected));

  it.each<[number, number, string, string]>([
    [2, 5, "alice", "2 documents · filtered from 5"],
    [5, 5, "a", "5 documents"],
    [1, 1, "", "1 document"],
    [0, 3, "zzz", "0 documents · filtered from 3"],
  ])("header for %i of %i", (shown, total, filter, expected) => expect(headerCountText(shown, total, filter)).toBe(expected));
});

describe("highlightPieces", () => {
  const marks = (text: string, filter: string) => highlightPieces(text, filter).map((piece) => (piece.marked ? `[${piece.text}]` : piece.text)).join("");
  it.each<[string, string, string]>([
    ["Alice and alICE", "alice", "[Alice] and [alICE]"],
    ["aaaa", "aa", "[aa][aa]"],
    ["aaa", "aa", "[aa]a"],
    ["abc", "", "abc"],
    ["abc", "x", "abc"],
    ["abc", "abc", "[abc]"],
    ["<b>x</b>", "b", "<[b]>x</[b]>"],
  ])("%s / %s", (text, filter, expected) => expect(marks(text, filter)).toBe(expected));
});
