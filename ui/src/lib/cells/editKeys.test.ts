// Edit keys: a record's key values, their text, and positions by identity.
import { describe, expect, it } from "vitest";
import { ExactNumber } from "../bridge/exactJson";
import type { ColumnInfo, JsonValue, QueryResult } from "../bridge/types";
import { editKeyOf, parseEditKey, rowIdentity, rowKeyValues, rowPositionsByIdentity } from "./editKeys";
import { replyRows } from "../../test/replyRows";

const column = (name: string, isPrimaryKey = false): ColumnInfo => ({ name, dataType: "text", isNullable: true, isPrimaryKey });
const result = (rows: JsonValue[][], columns = [column("a", true), column("note"), column("b", true)]): QueryResult => ({
  columns,
  rows: replyRows(rows),
  affectedRows: 0,
  executionTimeMs: 0,
});

describe("edit keys", () => {
  it("take every key column in column order, values as the result holds them", () => {
    const big = new ExactNumber("18446744073709551615");
    const page = result([[big, "x", { $oid: "65a1" }]]);
    expect(rowKeyValues(page, 0)).toEqual({ a: big, b: { $oid: "65a1" } });
    expect(rowIdentity(rowKeyValues(page, 0)!)).toBe('{"a":18446744073709551615,"b":{"$oid":"65a1"}}');
  });

  it("give no key values without key columns or past the rows", () => {
    expect(rowKeyValues(result([[1, "x"]], [column("a"), column("note")]), 0)).toBeNull();
    expect(rowKeyValues(result([[1, "x", 2]]), 1)).toBeNull();
  });

  it("round-trip the record and the column name, big integers exact", () => {
    const keyValues = { id: new ExactNumber("9223372036854775807"), "we:ird\"": "k" };
    const parsed = parseEditKey(editKeyOf(keyValues, 'col:1"'));
    expect(parsed.columnName).toBe('col:1"');
    expect(rowIdentity(parsed.keyValues)).toBe(rowIdentity(keyValues));
  });

  it("keep insertion order as object keys", () => {
    const map: Record<string, string> = {};
    map[editKeyOf({ id: 2 }, "x")] = "later";
    map[editKeyOf({ id: 1 }, "x")] = "";
    expect(Object.values(map)).toEqual(["later", ""]);
  });

  it("find a record at its new position after the page changed", () => {
    const before = result([[1, "a", 1], [2, "b", 1]]);
    const after = result([[2, "b", 1], [3, "c", 1]]);
    const identity = rowIdentity(rowKeyValues(before, 1)!);
    expect(rowPositionsByIdentity(after).get(identity)).toBe(0);
    expect(rowPositionsByIdentity(after).get(rowIdentity(rowKeyValues(before, 0)!))).toBeUndefined();
  });
});
