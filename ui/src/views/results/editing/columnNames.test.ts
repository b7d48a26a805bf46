// Columns named as members every JavaScript object inherits are columns like
// any other: what is typed into them is sent, copied and kept.
import { describe, expect, it } from "vitest";
import { stringifyJson } from "../../../lib/bridge/exactJson";
import type { ColumnInfo, JsonObject, QueryResult } from "../../../lib/bridge/types";
import { editKeyOf, parseEditKey, rowKeyValues } from "../../../lib/cells/editKeys";
import type { InsertRow, PendingEdits } from "../../../lib/cells/pendingChanges";
import { replyRows } from "../../../test/replyRows";
import { followColumnInserts } from "../../tables/columnFollow";
import { planApply, runApply, type ApplyPlan } from "./applyPlan";
import { commitCell, newInsertRow, setInsertCell } from "./pendingEdits";
import { pendingChangesSql } from "./sqlCopy";
import { withoutStale } from "./staleEdits";

const NAMES = ["__proto__", "constructor", "toString", "hasOwnProperty", "valueOf"];
const column = (name: string, isPrimaryKey = false): ColumnInfo => ({ name, dataType: "text", isNullable: true, isPrimaryKey });
const COLUMNS = [column("id", true), ...NAMES.map((name) => column(name))];
const page: QueryResult = { columns: COLUMNS, rows: replyRows([[1, "a", "b", "c", "d", "e"]]), affectedRows: 0, executionTimeMs: 0 };

function planned(edits: PendingEdits, inserts: InsertRow[], result = page): ApplyPlan {
  const outcome = planApply(edits, inserts, result);
  if (!("plan" in outcome)) throw new Error(outcome.refusal);
  return outcome.plan;
}

const typedInto = (name: string, text: string) => setInsertCell([newInsertRow(COLUMNS)], 0, name, text);

describe.each(NAMES)("a column named %s", (name) => {
  it("is a cell of every new insert row, empty, and nothing else is", () => {
    const row = newInsertRow(COLUMNS);
    expect(Object.keys(row)).toEqual(["id", ...NAMES]);
    expect(row[name]).toBe("");
    expect(newInsertRow([column("id")])[name]).toBeUndefined();
  });

  it("sends the one text typed into an insert row, as its own member", () => {
    const [insert] = planned({}, typedInto(name, "typed")).inserts;
    expect(stringifyJson(insert.data)).toBe(`{${JSON.stringify(name)}:"typed"}`);
  });

  it("sends an edit of a row, and writes it in the copied SQL", () => {
    const edits = commitCell({}, page, { row: 0, col: COLUMNS.findIndex((entry) => entry.name === name) }, "new");
    const [update] = planned(edits, []).updates;
    expect(stringifyJson(update.data)).toBe(`{${JSON.stringify(name)}:"new"}`);
    const sql = pendingChangesSql({ driver: "postgres", database: "public", table: "t", edits, inserts: [], columns: COLUMNS });
    expect(sql).toContain(`SET\n  "${name}" = 'new'\nWHERE "id" = 1;`);
  });

  it("names the record when it is the table's key", () => {
    const keyed: QueryResult = { ...page, columns: [column(name, true), column("note")], rows: replyRows([[7, "x"]]) };
    const keyValues = rowKeyValues(keyed, 0)!;
    expect(stringifyJson(keyValues)).toBe(`{${JSON.stringify(name)}:7}`);
    expect(stringifyJson(parseEditKey(editKeyOf(keyValues, "note")).keyValues)).toBe(`{${JSON.stringify(name)}:7}`);
  });

  it("takes a row off the list once its insert is written", async () => {
    let inserts = typedInto(name, "typed");
    const sent: JsonObject[] = [];
    const done = await runApply(
      planned({}, inserts),
      { updateRow: () => Promise.resolve(null), insertRow: (data) => (sent.push(data), Promise.resolve(null)) },
      {
        pending: () => ({ edits: {}, inserts }),
        setEdits: () => undefined,
        setInserts: (next) => (inserts = next),
        setError: () => undefined,
        setNotice: () => undefined,
      },
    );
    expect(done).toBe(true);
    expect(sent.map((data) => stringifyJson(data))).toEqual([`{${JSON.stringify(name)}:"typed"}`]);
    expect(inserts).toEqual([]);
  });

  it("keeps its text when another column is renamed to it, or it is renamed", () => {
    const [row] = setInsertCell(typedInto("hasOwnProperty", "kept"), 0, name, "mine");
    const carried = { names: new Map([[name, "plain"]]), dropped: new Set<string>() };
    expect(followColumnInserts([row], carried)[0].plain).toBe("mine");
    const back = { names: new Map([["plain", name]]), dropped: new Set<string>() };
    const [followed] = followColumnInserts([setInsertCell([newInsertRow([column("plain")])], 0, "plain", "x")[0]], back);
    expect(stringifyJson(followed)).toBe(`{${JSON.stringify(name)}:"x"}`);
  });

  it("stays in an update whose other cell changed meanwhile", () => {
    const other = name === "valueOf" ? "toString" : "valueOf";
    const edits = { [editKeyOf({ id: 1 }, name)]: "mine", [editKeyOf({ id: 1 }, other)]: "theirs" };
    const [update] = planned(edits, []).updates;
    const stale = [{ editKey: editKeyOf({ id: 1 }, other), rowNumber: 1, column: other, shown: "e", now: "f" }];
    expect(stringifyJson(withoutStale(update, stale)!.data)).toBe(`{${JSON.stringify(name)}:"mine"}`);
  });
});
