// The apply plan: edits grouped by record, texts turned into values, and
// inserts after.
import { describe, expect, it } from "vitest";
import type { ColumnInfo, JsonObject, JsonValue, QueryResult } from "../../../lib/bridge/types";
import { applyFailedText, planApply, runApply, type ApplyClient, type ApplyPlan, type ApplyTarget } from "./applyPlan";
import { editKeyOf, rowKeyValues } from "../../../lib/cells/editKeys";
import { commitCell, newInsertRow, oldTextOf, setInsertCell } from "./pendingEdits";
import { type InsertRow, type PendingEdits } from "../../../lib/cells/pendingChanges";
import { replyRows } from "../../../test/replyRows";
import { valueToText } from "../../../lib/cells/valueText";
import { rowsInText } from "../../../lib/bridge/resultRows";

const column = (name: string, isPrimaryKey = false): ColumnInfo => ({ name, dataType: "text", isNullable: true, isPrimaryKey });
const COLUMNS = [column("id", true), column("name"), { ...column("qty"), dataType: "integer" }, column("note")];
const result: QueryResult = { columns: COLUMNS, rows: replyRows([[1, "a", 1]]), affectedRows: 0, executionTimeMs: 0 };
const key = (id: number, name: string) => editKeyOf({ id }, name);

function insertRow(texts: Record<string, string>): InsertRow {
  let rows = [newInsertRow(COLUMNS)];
  for (const [name, text] of Object.entries(texts)) rows = setInsertCell(rows, 0, name, text);
  return rows[0];
}

function plan(edits: PendingEdits, inserts: InsertRow[]): ApplyPlan {
  const outcome = planApply(edits, inserts, result);
  if (!("plan" in outcome)) throw new Error(outcome.refusal);
  return outcome.plan;
}

// A command client that records each call and answers from a script: a text
// rejects with it, anything else resolves; `during` runs while a call waits.
function fakeClient(script: (string | null)[] = [], during: (call: number) => void = () => undefined) {
  const calls: [string, ...JsonObject[]][] = [];
  const answer = (entry: [string, ...JsonObject[]]) => {
    calls.push(entry);
    const at = calls.length - 1;
    during(at);
    const refusal = script[at] ?? null;
    return refusal === null ? Promise.resolve(null) : Promise.reject(refusal);
  };
  const client: ApplyClient = {
    updateRow: (primaryKey, data) => answer(["update", primaryKey, data]),
    insertRow: (data) => answer(["insert", data]),
  };
  return { client, calls };
}

// A tab held in a variable, as the store would hold it.
function fakeTab(edits: PendingEdits, inserts: InsertRow[]) {
  const tab = { edits, inserts, error: null as string | null, notice: null as string | null };
  const target: ApplyTarget = {
    pending: () => ({ edits: tab.edits, inserts: tab.inserts }),
    setEdits: (next) => (tab.edits = next),
    setInserts: (next) => (tab.inserts = next),
    setError: (message) => (tab.error = message),
    setNotice: (message) => (tab.notice = message),
  };
  return { tab, target };
}

describe("the apply plan", () => {
  it("groups edits by record in first-edit order, texts turned into values, inserts after", () => {
    // A text column takes what was typed, the word NULL and the empty text
    // too; NULL comes from SET NULL there, or from an empty number.
    const edits = { [key(2, "name")]: "b", [key(1, "qty")]: "7", [key(2, "qty")]: "", [key(1, "name")]: "NULL", [key(1, "note")]: "", [key(2, "note")]: null };
    const inserts = [insertRow({ name: "new", qty: "null" }), insertRow({}), insertRow({ id: "9", qty: "3", note: "Null" })];
    const { updates, inserts: steps } = plan(edits, inserts);
    expect(updates.map((update) => [update.primaryKey, update.data])).toEqual([
      [{ id: 2 }, { name: "b", qty: null, note: null }],
      [{ id: 1 }, { qty: "7", name: "NULL", note: "" }],
    ]);
    // Empty texts are left out (database defaults); a typed key goes like any cell.
    expect(steps.map((step) => step.data)).toEqual([{ name: "new", qty: null }, null, { id: "9", qty: "3", note: "Null" }]);
  });

  // The drivers read an edit's text as the stored value's type, so the text
  // must be the one the cell shows, with every digit of a long number.
  it("sends an edited map as the text its cell showed, long numbers whole", () => {
    const rows = rowsInText('[[7,{"a":1,"n":12345678901234567890.5},"Inf"]]', 0).rows;
    const typed: QueryResult = { columns: [column("id", true), column("meta"), column("r")], rows, affectedRows: 0, executionTimeMs: 0 };
    const shown = oldTextOf(rows.cell(0, 1));
    expect(shown).toBe('{"a":1,"n":12345678901234567890.5}');
    let edits = commitCell({}, typed, { row: 0, col: 1 }, shown.replace('"a":1', '"a":2'));
    edits = commitCell(edits, typed, { row: 0, col: 2 }, "-Inf");
    const outcome = planApply(edits, [], typed);
    if (!("plan" in outcome)) throw new Error(outcome.refusal);
    expect(outcome.plan.updates.map((update) => [update.primaryKey, update.data])).toEqual([
      [{ id: 7 }, { meta: '{"a":2,"n":12345678901234567890.5}', r: "-Inf" }],
    ]);
  });

  // A PostgreSQL json or jsonb cell is its document's text; what is typed is
  // the JSON value itself, sent as typed; only Set NULL is SQL NULL.
  describe("of JSON columns", () => {
    const jsonColumns = new Set(["doc"]);
    const docs: QueryResult = {
      columns: [column("id", true), { ...column("doc"), dataType: "JSONB" }, column("name")],
      rows: replyRows([[1, '"5"', "x"], [2, "null", "y"], [3, null, "z"]]),
      affectedRows: 0,
      executionTimeMs: 0,
    };
    const cases: [string, string | null, JsonValue][] = [
      ["a number", "43", "43"],
      ["a string", '"43"', '"43"'],
      ["JSON null, in any spacing", " null", " null"],
      ["a document with duplicate keys, as typed", '{"a": 1,  "a": 2}', '{"a": 1,  "a": 2}'],
      ["a number beyond a double", "[1e400, 12345678901234567890123]", "[1e400, 12345678901234567890123]"],
      ["Set NULL as SQL NULL", null, null],
    ];
    it.each(cases)("sends %s as the text typed", (_, typed, sent) => {
      const outcome = planApply({ [key(1, "doc")]: typed }, [insertRow({ name: "n" })], docs, jsonColumns);
      if (!("plan" in outcome)) throw new Error(outcome.refusal);
      expect(outcome.plan.updates[0].data).toEqual({ doc: sent });
    });

    it("inserts JSON texts as typed, null included", () => {
      let rows = [newInsertRow(docs.columns)];
      rows = setInsertCell(rows, 0, "doc", "null");
      const outcome = planApply({}, rows, docs, jsonColumns);
      if (!("plan" in outcome)) throw new Error(outcome.refusal);
      expect(outcome.plan.inserts.map((step) => step.data)).toEqual([{ doc: "null" }]);
    });

    it("refuses texts that are not JSON, the empty text too, before anything is sent, naming each cell", () => {
      let rows = [newInsertRow(docs.columns)];
      rows = setInsertCell(rows, 0, "doc", "{a: 1}");
      const edits = { [key(2, "doc")]: "text", [key(1, "doc")]: "43", [key(3, "doc")]: "", [key(1, "name")]: "plain" };
      expect(planApply(edits, rows, docs, jsonColumns)).toEqual({
        refusal:
          "Cannot apply: not JSON in doc (row 2), doc (row 3), doc (new row 1). A JSON column takes a JSON value: a number, " +
          'true, false, null, an array, an object or a text in double quotes ("like this"); Set NULL stores NULL.',
      });
    });
  });

  it("refuses edits of a record without key values and sends nothing", () => {
    const outcome = planApply({ [editKeyOf({}, "name")]: "x" }, [], result);
    expect(outcome).toEqual({
      refusal: "Cannot UPDATE: this table has no primary key (rows ? edited). Add a PRIMARY KEY constraint to edit values inline.",
    });
  });
});

describe("running an apply", () => {
  const edits = { [key(1, "name")]: "a1", [key(2, "name")]: "b1", [key(3, "name")]: "c1" };

  it("sends every update before the first insert and empties both lists", async () => {
    const inserts = [insertRow({ name: "n" })];
    const { tab, target } = fakeTab(edits, inserts);
    const { client, calls } = fakeClient();
    expect(await runApply(plan(edits, inserts), client, target)).toBe(true);
    expect(calls.map((call) => call[0])).toEqual(["update", "update", "update", "insert"]);
    expect(tab).toEqual({ edits: {}, inserts: [], error: null, notice: null });
  });

  it("stops at the first refusal and keeps only what was not written", async () => {
    const { tab, target } = fakeTab(edits, [insertRow({ name: "n" })]);
    const { client, calls } = fakeClient([null, "Database error: null value in column \"name\""]);
    expect(await runApply(plan(edits, tab.inserts), client, target)).toBe(false);
    expect(calls).toHaveLength(2);
    expect(tab.error).toBe('Apply failed: Database error: null value in column "name"\n1 of 4 changes saved; 3 still pending.');
    expect(tab.edits).toEqual({ [key(2, "name")]: "b1", [key(3, "name")]: "c1" });
    expect(tab.inserts).toHaveLength(1);
  });

  it.each([
    ["nothing saved", 0, 3, "Apply failed: bad date"],
    ["one of two saved", 1, 2, "Apply failed: bad date\n1 of 2 changes saved; 1 still pending."],
    ["three of four saved", 3, 4, "Apply failed: bad date\n3 of 4 changes saved; 1 still pending."],
    ["one of one hundred saved", 1, 100, "Apply failed: bad date\n1 of 100 changes saved; 99 still pending."],
  ])("a failure with %s says so", (_name, saved, total, text) => {
    expect(applyFailedText("bad date", saved, total)).toBe(text);
  });

  it("a retry after a failed insert sends only what is left and inserts nothing twice", async () => {
    const inserts = [insertRow({ name: "first" }), insertRow({ name: "second" })];
    const { tab, target } = fakeTab({ [key(1, "name")]: "a1" }, inserts);
    const failing = fakeClient([null, null, "Database error: duplicate"]);
    expect(await runApply(plan(tab.edits, tab.inserts), failing.client, target)).toBe(false);
    expect(tab.edits).toEqual({});
    expect(tab.inserts.map((row) => row.name)).toEqual(["second"]);
    const retry = fakeClient();
    expect(await runApply(plan(tab.edits, tab.inserts), retry.client, target)).toBe(true);
    expect(retry.calls).toEqual([["insert", { name: "second" }]]);
  });

  it("keeps edits and insert rows made while it runs", async () => {
    const inserts = [insertRow({ name: "sent" })];
    const { tab, target } = fakeTab({ [key(1, "name")]: "a1", [key(2, "name")]: "b1" }, inserts);
    const { client } = fakeClient([], (call) => {
      // While the first update waits, the user retypes the second record's
      // edit, edits a third record and adds an insert row.
      if (call === 0) {
        tab.edits = { ...tab.edits, [key(2, "name")]: "b2", [key(3, "qty")]: "5" };
        tab.inserts = [...tab.inserts, insertRow({ name: "later" })];
      }
      // While the second update (b1) waits, the user types b3 there.
      if (call === 1) tab.edits = { ...tab.edits, [key(2, "name")]: "b3" };
    });
    expect(await runApply(plan(tab.edits, tab.inserts), client, target)).toBe(true);
    expect(tab.edits).toEqual({ [key(2, "name")]: "b3", [key(3, "qty")]: "5" });
    expect(tab.inserts.map((row) => row.name)).toEqual(["later"]);
  });

  // A row with every cell empty sends no column, which no database takes as
  // an insert; a table shown without columns gives rows without cells.
  it.each([
    ["one empty row beside a filled one", [insertRow({}), insertRow({ name: "n" })], 1],
    ["two empty rows", [insertRow({}), insertRow({ qty: "" })], 2],
    ["a row without cells", [newInsertRow([])], 1],
  ])("keeps %s pending, says so, and writes the rest", async (_name, inserts, unsent) => {
    const { tab, target } = fakeTab({ [key(1, "name")]: "a1" }, inserts);
    const { client, calls } = fakeClient();
    expect(await runApply(plan(tab.edits, tab.inserts), client, target)).toBe(false);
    expect(calls.map((call) => call[0])).toEqual(["update", ...Array(inserts.length - unsent).fill("insert")]);
    expect(tab.edits).toEqual({});
    expect(tab.inserts).toEqual(inserts.filter((row) => Object.values(row).every((text) => text === "")));
    // Nothing failed: a notice, not an error.
    expect(tab.error).toBeNull();
    expect(tab.notice).toBe(
      unsent === 1
        ? "1 insert row was not sent, as it held no value: type a value into it, or remove it."
        : "2 insert rows were not sent, as they held no value: type a value into them, or remove them.",
    );
  });

  it("names no unsent row the user removed while the run went on", async () => {
    const { tab, target } = fakeTab({ [key(1, "name")]: "a1" }, [insertRow({})]);
    const { client } = fakeClient([], () => (tab.inserts = []));
    expect(await runApply(plan(tab.edits, tab.inserts), client, target)).toBe(true);
    expect(tab.error).toBeNull();
    expect(tab.notice).toBeNull();
  });

  it("keeps an empty insert row that was typed into while the run went on, as nothing of it was sent", async () => {
    const { tab, target } = fakeTab({ [key(1, "name")]: "a1" }, [insertRow({})]);
    const { client } = fakeClient([], () => (tab.inserts = setInsertCell(tab.inserts, 0, "name", "typed meanwhile")));
    expect(await runApply(plan(tab.edits, tab.inserts), client, target)).toBe(false);
    expect(tab.inserts.map((row) => row.name)).toEqual(["typed meanwhile"]);
    // It holds a value now: not "held no value".
    expect(tab.notice).toBeNull();
    const retry = fakeClient();
    await runApply(plan(tab.edits, tab.inserts), retry.client, target);
    expect(retry.calls).toEqual([["insert", { name: "typed meanwhile" }]]);
    expect(tab.inserts).toEqual([]);
  });

  // The record went in as it was sent; the newer text is the user's and stays.
  it.each([
    ["a cell retyped", { name: "x", qty: "1" }, { name: "y", qty: "1" }],
    ["an empty cell filled", { name: "x", qty: "" }, { name: "x", qty: "2" }],
    ["a cell emptied", { name: "x", qty: "1" }, { name: "x", qty: "" }],
  ])("keeps a sent insert row with %s while it was sent, and says so", async (_name, sent, retyped) => {
    const { tab, target } = fakeTab({}, [insertRow(sent), insertRow({ name: "other" })]);
    const { client, calls } = fakeClient([], (call) => {
      if (call !== 0) return;
      for (const [name, text] of Object.entries(retyped)) tab.inserts = setInsertCell(tab.inserts, 0, name, text);
    });
    expect(await runApply(plan(tab.edits, tab.inserts), client, target)).toBe(false);
    expect(calls[0]).toEqual(["insert", Object.fromEntries(Object.entries(sent).filter(([, text]) => text !== ""))]);
    expect(tab.inserts.map((row) => ({ name: row.name, qty: row.qty }))).toEqual([retyped]);
    expect(tab.error).toBeNull();
    expect(tab.notice).toBe(
      "1 insert row changed while it was sent: it was inserted as it stood when Apply began, and stays listed with the newer text. Apply again to insert that too, or remove it.",
    );
  });

  it("takes a sent insert row off the list when only its text was saved again unchanged", async () => {
    const { tab, target } = fakeTab({}, [insertRow({ name: "x" })]);
    const { client } = fakeClient([], () => (tab.inserts = setInsertCell(tab.inserts, 0, "name", "x")));
    expect(await runApply(plan(tab.edits, tab.inserts), client, target)).toBe(true);
    expect(tab).toEqual({ edits: {}, inserts: [], error: null, notice: null });
  });
});

// The driver reads a cell's text as the stored field's type and a key in its
// exact form, so the page sends both as it shows them.
describe("applying edits of a MongoDB collection", () => {
  const ids: JsonValue[] = [
    { $numberDouble: "NaN" },
    null,
    "507f1f77bcf86cd799439011",
    { $oid: "507f1f77bcf86cd799439011" },
    { $binary: { base64: "c//SZESzTGmQ6OfR38A11A==", subType: "04" } },
    { $minKey: 1 },
  ];
  const born = { $date: "1815-12-10T00:00:00Z" };
  const collection: QueryResult = {
    columns: [column("_id", true), column("born"), column("n")],
    rows: replyRows(ids.map((id, at) => [id, born, at])),
    affectedRows: 0,
    executionTimeMs: 0,
  };

  it("keys every row by its _id exactly as the reply held it and sends each cell's shown text", async () => {
    const edits: PendingEdits = {};
    ids.forEach((_, at) => {
      const shown = valueToText(collection.rows.cell(at, 1));
      expect(shown).toBe('{"$date":"1815-12-10T00:00:00Z"}');
      edits[editKeyOf(rowKeyValues(collection, at)!, "born")] = shown.replace("12-10", "12-11");
    });
    const inserts = [newInsertRow(collection.columns)];
    inserts[0] = { ...inserts[0], born: '{"$date":"1900-01-01T00:00:00Z"}', n: "7" };
    const outcome = planApply(edits, inserts, collection);
    if (!("plan" in outcome)) throw new Error(outcome.refusal);
    const { tab, target } = fakeTab(edits, inserts);
    const { client, calls } = fakeClient();
    expect(await runApply(outcome.plan, client, target)).toBe(true);
    expect(calls).toEqual([
      ...ids.map((id) => ["update", { _id: id }, { born: '{"$date":"1815-12-11T00:00:00Z"}' }]),
      ["insert", { born: '{"$date":"1900-01-01T00:00:00Z"}', n: "7" }],
    ]);
    expect(tab.edits).toEqual({});
  });
});
