// Edits on values that changed since the page was read: the stale cells
// named, each record read again by its key, and what is left to write.
import { describe, expect, it, vi } from "vitest";
import { editKeyOf } from "../../../lib/cells/editKeys";
import type { ColumnInfo, FilterCondition, JsonValue, QueryResult } from "../../../lib/bridge/types";
import { replyRows } from "../../../test/replyRows";
import { keyFilters, staleCellText, staleCellsOf, withoutStale } from "./staleEdits";
import type { UpdateStep } from "./applyPlan";

const column = (name: string, isPrimaryKey = false): ColumnInfo => ({ name, dataType: "text", isNullable: true, isPrimaryKey });
const COLUMNS = [column("id", true), column("name"), column("note")];
const pageOf = (rows: JsonValue[][]): QueryResult => ({ columns: COLUMNS, rows: replyRows(rows), affectedRows: 0, executionTimeMs: 0 });
const page = pageOf([
  [1, "ann", null],
  [2, "bob", "x"],
]);
const update = (id: number, sent: Record<string, string | null>): UpdateStep => ({
  primaryKey: { id },
  data: Object.fromEntries(Object.entries(sent).map(([name, text]) => [name, text])),
  sent: Object.fromEntries(Object.entries(sent).map(([name, text]) => [editKeyOf({ id }, name), text])),
});

describe("edits on values that changed since the page was read", () => {
  // Another tab wrote the record's name meanwhile; its note is as shown.
  it("names the edited cells whose stored value changed, and reads the record by its key", async () => {
    const read = vi.fn(async (_filters: FilterCondition[]) => pageOf([[2, "bobby", "x"]]));
    const stale = await staleCellsOf(update(2, { name: "mine", note: "y" }), page, read);
    expect(read).toHaveBeenCalledExactlyOnceWith([{ logic: "AND", column: "id", operator: "eq", value: "2" }]);
    expect(stale).toEqual([{ editKey: editKeyOf({ id: 2 }, "name"), rowNumber: 2, column: "name", shown: "bob", now: "bobby" }]);
    expect(staleCellText(stale[0])).toBe('Row 2, name: changed meanwhile from "bob" to "bobby"');
  });

  it.each([
    ["a cell still as shown", [[1, "ann", null]], 0],
    ["NULL set meanwhile", [[1, "ann", "set"]], 1],
    ["a record gone (the update refuses it itself)", [], 0],
  ] as [string, JsonValue[][], number][])("%s", async (_name, stored, count) => {
    const stale = await staleCellsOf(update(1, { note: "mine" }), page, async () => pageOf(stored));
    expect(stale.length).toBe(count);
  });

  it("takes stale cells out of the update, and the update away when none is left", () => {
    const step = update(2, { name: "mine", note: "y" });
    const nameStale = { editKey: editKeyOf({ id: 2 }, "name"), rowNumber: 2, column: "name", shown: "bob", now: "bobby" };
    expect(withoutStale(step, [nameStale])).toEqual(update(2, { note: "y" }));
    expect(withoutStale(update(2, { name: "mine" }), [nameStale])).toBeNull();
    expect(withoutStale(step, [])).toBe(step);
  });

  it("reads a key of several columns by each, as text", () => {
    expect(keyFilters({ id: 7, code: "x" })).toEqual([
      { logic: "AND", column: "id", operator: "eq", value: "7" },
      { logic: "AND", column: "code", operator: "eq", value: "x" },
    ]);
  });
});
