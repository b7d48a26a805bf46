// CSV and JSON exports byte for byte, paging texts and filter rows.
import { describe, expect, it } from "vitest";
import { ExactNumber } from "../../../lib/bridge/exactJson";
import type { ColumnInfo, JsonValue, QueryResult } from "../../../lib/bridge/types";
import { resultToCsv, resultToJson } from "../export/exportBuilders";
import {
  FILTER_OPERATORS,
  conditionCountText,
  conditionsToApply,
  flipLogic,
  newFilterRow,
  operatorTakesValue,
  removeFilterRow,
  seedFilterRows,
  withOperator,
} from "../filter/filterRows";
import { exportDoneText, exportMenuNote, exportScope, hasNextPage, hasPreviousPage, rowCountParts } from "./paging";
import { rowsOf as decodedRows } from "../../../lib/bridge/resultRows";
import { replyRows } from "../../../test/replyRows";

const column = (name: string): ColumnInfo => ({ name, dataType: "text", isNullable: true, isPrimaryKey: false });
const result = (names: string[], rows: JsonValue[][], extra: Partial<QueryResult> = {}): QueryResult => ({
  columns: names.map(column),
  rows: replyRows(rows),
  affectedRows: 0,
  executionTimeMs: 0,
  ...extra,
});
const absent = { $undefined: true };
const big = new ExactNumber("18446744073709551615");

describe("CSV export, byte for byte", () => {
  const cases: [string, QueryResult, string][] = [
    ["header and rows joined by CR LF, no final line end", result(["a", "b"], [[1, "x"], [2, "y"]]), "a,b\r\n1,x\r\n2,y"],
    ["comma, quote, LF and a lone CR are quoted", result(["v"], [["a,b"], ['say "hi"'], ["one\ntwo"], ["cr\ronly"]]),
      'v\r\n"a,b"\r\n"say ""hi"""\r\n"one\ntwo"\r\n"cr\ronly"'],
    ["null and the absent marker are empty fields", result(["a", "b", "c"], [[null, absent, true]]), "a,b,c\r\n,,true"],
    ["the empty text is quoted, unlike null", result(["a", "b", "c"], [["", null, ""], [null, "", "x"]]),
      'a,b,c\r\n"",,""\r\n,"",x'],
    ["an empty text alone on its line", result(["a"], [[""], [null]]), 'a\r\n""\r\n'],
    ["an empty header name is quoted", result(["", "b"], []), '"",b'],
    ["big integers keep every digit", result(["id"], [[big], [new ExactNumber("-9223372036854775808")]]), "id\r\n18446744073709551615\r\n-9223372036854775808"],
    ["objects are their compact JSON, quoted", result(["_id"], [[{ $oid: "65a1" }]]), '_id\r\n"{""$oid"":""65a1""}"'],
    ["a header name that needs quoting", result(["x,y", "plain"], []), '"x,y",plain'],
    ["no rows gives the header alone", result(["a", "b"], []), "a,b"],
    ["no columns and no rows give the empty text", result([], []), ""],
    ["a decimal and a nested big integer", result(["n", "doc"], [[1.5, { n: big }]]), 'n,doc\r\n1.5,"{""n"":18446744073709551615}"'],
  ];
  it.each(cases)("%s", (_, input, expected) => expect(resultToCsv(input)).toBe(expected));

  it("decoded rows keep the empty text and null apart too", () => {
    const decoded = { ...result(["a", "b"], []), rows: decodedRows([["", null], ["a\\b", ""]]) };
    expect(resultToCsv(decoded)).toBe('a,b\r\n"",\r\na\\b,""');
  });
});

describe("JSON export, byte for byte", () => {
  const cases: [string, QueryResult, string][] = [
    ["an empty result is []", result(["a"], []), "[]"],
    ["two rows, two-space indent, no final line end", result(["id", "name"], [[1, "a"], [2, null]]),
      '[\n  {\n    "id": 1,\n    "name": "a"\n  },\n  {\n    "id": 2,\n    "name": null\n  }\n]'],
    ["absent keys are omitted", result(["_id", "age"], [[{ $oid: "65a1" }, absent]]),
      '[\n  {\n    "_id": {\n      "$oid": "65a1"\n    }\n  }\n]'],
    ["a row of absent fields only is {}", result(["a"], [[absent]]), "[\n  {}\n]"],
    ["two columns named id: one key, the second value", result(["id", "id"], [[1, 2]]), '[\n  {\n    "id": 2\n  }\n]'],
    ["big integers keep every digit", result(["id", "list"], [[big, [big]]]),
      '[\n  {\n    "id": 18446744073709551615,\n    "list": [\n      18446744073709551615\n    ]\n  }\n]'],
    ["digit names keep column order", result(["2", "1"], [["b", "a"]]), '[\n  {\n    "2": "b",\n    "1": "a"\n  }\n]'],
  ];
  it.each(cases)("%s", (_, input, expected) => expect(resultToJson(input)).toBe(expected));

  it("parses back to the same values as JSON.parse sees them", () => {
    const input = result(["a", "b"], [["x\ty\"z", { k: [1, false] }]]);
    expect(JSON.parse(resultToJson(input))).toEqual([{ a: "x\ty\"z", b: { k: [1, false] } }]);
  });
});

describe("paging", () => {
  const rowsOf = (count: number) => result(["n"], Array.from({ length: count }, (_, index) => [index]));
  const nextCases: [number, boolean][] = [[0, false], [1, false], [50, false], [99, false], [100, true], [101, false]];
  it.each(nextCases)("a page of %i rows offers Next: %s", (count, expected) => expect(hasNextPage(rowsOf(count))).toBe(expected));
  it.each([[0, false], [1, true], [2, true]] as const)("page %i offers Previous: %s", (page, expected) =>
    expect(hasPreviousPage(page)).toBe(expected));

  const countCases: [string, QueryResult, string[]][] = [
    ["grouped count", rowsOf(1234), ["1,234 rows"]],
    ["time and affected rows", result([], [], { executionTimeMs: 15, affectedRows: 3 }), ["0 rows", "15ms", "3 affected"]],
    ["zero time is not shown", result([], [], { executionTimeMs: 0 }), ["0 rows"]],
  ];
  it.each(countCases)("row count: %s", (_, input, expected) => expect(rowCountParts(input, "en-US")).toEqual(expected));

  // An export of a table tab wrote its page only, and nothing said so.
  const scopeCases: [string, QueryResult, "table" | "query", number, string][] = [
    ["a table's first page", rowsOf(100), "table", 0, "this page only: rows 1-100"],
    ["a table's thirteenth, shorter page", rowsOf(34), "table", 12, "this page only: rows 1,201-1,234"],
    ["an empty page", rowsOf(0), "table", 3, "this page only: no rows"],
    ["a query's whole result", rowsOf(1234), "query", 0, "all 1,234 rows of the result"],
    ["a query's one row", rowsOf(1), "query", 0, "all 1 row of the result"],
  ];
  it.each(scopeCases)("export scope: %s", (_, input, mode, page, expected) => expect(exportScope(input, mode, page, "en-US")).toBe(expected));

  it("says the scope in the export menu and in the finished message", () => {
    expect(exportMenuNote("this page only: rows 1-100")).toBe("Exports this page only: rows 1-100");
    expect(exportDoneText("this page only: rows 1-100", "/tmp/a.csv")).toBe("Exported this page only: rows 1-100, to /tmp/a.csv");
  });
});

describe("filter rows", () => {
  const cols = [column("id"), column("name")];

  it("lists the ten operators in order, two of them without a value", () => {
    expect(FILTER_OPERATORS.map((entry) => `${entry.value}:${entry.label}`)).toEqual([
      "eq:equals", "neq:not equals", "gt:greater than", "gte:greater or eq", "lt:less than", "lte:less or eq",
      "like:contains", "not_like:not contains", "is_null:is null", "is_not_null:is not null",
    ]);
    expect(FILTER_OPERATORS.filter((entry) => !operatorTakesValue(entry.value)).map((entry) => entry.value)).toEqual(["is_null", "is_not_null"]);
  });

  it("makes a new row on the first column with equals and an empty value, unique ids", () => {
    const [one, two] = [newFilterRow(cols), newFilterRow(cols, "OR")];
    expect({ ...one, id: "" }).toEqual({ id: "", logic: "AND", column: "id", operator: "eq", value: "" });
    expect(two.logic).toBe("OR");
    expect(one.id).not.toBe(two.id);
    expect(newFilterRow([]).column).toBe("");
  });

  it("sends rows as they stand: the first row's own logic, no trimming, empty values, no empty columns", () => {
    let rows = [newFilterRow(cols), newFilterRow(cols), newFilterRow(cols), newFilterRow([])];
    rows = flipLogic(rows, rows[1].id);
    rows = flipLogic(rows, rows[0].id);
    rows = rows.map((row, index) => (index === 1 ? { ...row, column: "name", operator: "like" as const, value: " abc " } : row));
    rows = withOperator(rows, rows[2].id, "is_null");
    expect(conditionsToApply(rows)).toEqual([
      { logic: "OR", column: "id", operator: "eq", value: "" },
      { logic: "OR", column: "name", operator: "like", value: " abc " },
      { logic: "AND", column: "id", operator: "is_null", value: "" },
    ]);
  });

  it("empties the value whenever the operator changes", () => {
    const typed = [{ ...newFilterRow(cols), value: "42" }];
    const nulled = withOperator(typed, typed[0].id, "is_null");
    expect(nulled[0].value).toBe("");
    expect(withOperator(nulled, typed[0].id, "eq")[0]).toMatchObject({ operator: "eq", value: "" });
  });

  it("removing rows: the second becomes first and keeps its logic; removing the last one clears", () => {
    const rows = [newFilterRow(cols), newFilterRow(cols)];
    const second = { ...rows[1], logic: "OR" as const };
    const first = removeFilterRow([rows[0], second], rows[0].id);
    expect(first).toEqual({ rows: [second], clears: false });
    expect(removeFilterRow(first.rows, second.id)).toEqual({ rows: [], clears: true });
  });

  it("seeds from applied conditions with fresh ids, else one new row", () => {
    const applied = [
      { logic: "AND" as const, column: "name", operator: "neq" as const, value: "x" },
      { logic: "OR" as const, column: "id", operator: "gt" as const, value: "3" },
    ];
    const seeded = seedFilterRows(applied, cols);
    expect(seeded.map(({ id: _id, ...rest }) => rest)).toEqual(applied);
    expect(new Set(seeded.map((row) => row.id)).size).toBe(2);
    expect(seedFilterRows([], cols).map((row) => [row.column, row.operator])).toEqual([["id", "eq"]]);
  });

  it.each([[1, "1 condition"], [2, "2 conditions"], [5, "5 conditions"]] as const)("%i rows: %s", (count, text) =>
    expect(conditionCountText(count)).toBe(text));
});
