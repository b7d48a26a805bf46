// Pending edits: committing one cell or many, and edits that undo themselves.
import { describe, expect, it } from "vitest";
import type { ColumnInfo, JsonValue, QueryResult } from "../../../lib/bridge/types";
import { editKeyOf } from "../../../lib/cells/editKeys";
import {
  commitCell,
  editsOnPage,
  emptyInsertCell,
  newInsertRow,
  pendingSummary,
  removeInsertRow,
  selectedDataCells,
  setCells,
  setInsertCell,
  withoutInsert,
  isEditableCell,
  shownOnlyReason,
} from "./pendingEdits";
import { insertIdOf } from "../../../lib/cells/pendingChanges";
import { EMPTY_SELECTION } from "../grid/selection";
import { replyRows } from "../../../test/replyRows";

const column = (name: string, isPrimaryKey = false): ColumnInfo => ({ name, dataType: "text", isNullable: true, isPrimaryKey });
const COLUMNS = [column("id", true), column("name"), column("note")];
const page = (rows: JsonValue[][], columns = COLUMNS): QueryResult => ({ columns, rows: replyRows(rows), affectedRows: 0, executionTimeMs: 0 });
const USER_ROWS: JsonValue[][] = [
  [1, "ann", null],
  [2, "bob", "x"],
];
const users = page(USER_ROWS);
const NUMBER_COLUMNS: ColumnInfo[] = [column("id", true), { name: "qty", dataType: "integer", isNullable: true, isPrimaryKey: false }];
const NUMBER_ROWS: JsonValue[][] = [
  [1, null],
  [2, 5],
];
const key = (id: number, name: string) => editKeyOf({ id }, name);

describe("committing one cell", () => {
  const cases: [string, JsonValue[][], { row: number; col: number }, string, Record<string, string | null>][] = [
    ["a new text records an edit", USER_ROWS, { row: 0, col: 1 }, "anna", { [key(1, "name")]: "anna" }],
    ["the text the cell holds records nothing", USER_ROWS, { row: 0, col: 1 }, "ann", {}],
    // A column that holds text stores what is typed: the empty text too.
    ["an empty text typed on a null text cell stores the empty text", USER_ROWS, { row: 0, col: 2 }, "", { [key(1, "note")]: "" }],
    ["the word null on a null text cell is the text null", USER_ROWS, { row: 0, col: 2 }, "null", { [key(1, "note")]: "null" }],
    ["an empty text on a text cell stores the empty text", USER_ROWS, { row: 1, col: 2 }, "", { [key(2, "note")]: "" }],
    ["a key column can be edited in place", USER_ROWS, { row: 1, col: 0 }, "20", { [key(2, "id")]: "20" }],
    // Where no text can be stored, the empty text means NULL.
    ["an empty text on a null number records nothing", NUMBER_ROWS, { row: 0, col: 1 }, "", {}],
    ["the word null on a null number records nothing", NUMBER_ROWS, { row: 0, col: 1 }, "Null", {}],
    ["an empty text on a number is an edit that writes NULL", NUMBER_ROWS, { row: 1, col: 1 }, "", { [key(2, "qty")]: "" }],
  ];
  it.each(cases)("%s", (_, rows, cell, text, expected) => {
    const columns = rows === NUMBER_ROWS ? NUMBER_COLUMNS : COLUMNS;
    expect(commitCell({}, page(rows, columns), cell, text)).toEqual(expected);
  });

  it("records nothing from an editor left as it opened", () => {
    expect(commitCell({}, users, { row: 0, col: 2 }, "", undefined, false)).toEqual({});
    const edits = { [key(2, "note")]: null };
    expect(commitCell(edits, users, { row: 1, col: 2 }, "", undefined, false)).toBe(edits);
  });

  it("removes an edit when the cell's own text comes back, and re-adds at the end", () => {
    let edits = commitCell({}, users, { row: 0, col: 1 }, "anna");
    edits = commitCell(edits, users, { row: 1, col: 1 }, "bobby");
    expect(commitCell(edits, users, { row: 0, col: 1 }, "ann")).toEqual({ [key(2, "name")]: "bobby" });
    expect(Object.keys(commitCell(edits, users, { row: 0, col: 1 }, "annie"))).toEqual([key(2, "name"), key(1, "name")]);
  });

  it("takes no edit on a row without key values", () => {
    const keyless = page([[1, "a"]], [column("id"), column("name")]);
    const edits = {};
    expect(commitCell(edits, keyless, { row: 0, col: 1 }, "b")).toBe(edits);
  });
});

describe("setting many cells", () => {
  const all = [
    { row: 0, col: 0 },
    { row: 0, col: 1 },
    { row: 0, col: 2 },
    { row: 1, col: 1 },
    { row: 1, col: 2 },
  ];
  const cases: [string, string | null, Record<string, string | null>][] = [
    ["a text skips key columns", "z", { [key(1, "name")]: "z", [key(1, "note")]: "z", [key(2, "name")]: "z", [key(2, "note")]: "z" }],
    ["SET NULL leaves null cells alone", null, { [key(1, "name")]: null, [key(2, "name")]: null, [key(2, "note")]: null }],
    // In text columns the empty text and the word null are texts, on null cells too.
    ["the empty text is a text on every cell", "", { [key(1, "name")]: "", [key(1, "note")]: "", [key(2, "name")]: "", [key(2, "note")]: "" }],
    ["the word NULL in capitals is a text on every cell", "NULL", { [key(1, "name")]: "NULL", [key(1, "note")]: "NULL", [key(2, "name")]: "NULL", [key(2, "note")]: "NULL" }],
    ["a cell's own text records nothing there", "bob", { [key(1, "name")]: "bob", [key(1, "note")]: "bob", [key(2, "note")]: "bob" }],
  ];
  it.each(cases)("%s", (_, text, expected) => expect(setCells({}, users, all, text)).toEqual(expected));

  it("drops an earlier edit when the new text is the cell's own", () => {
    const edits = { [key(2, "note")]: "y" };
    expect(setCells(edits, users, [{ row: 1, col: 2 }], "x")).toEqual({});
  });

  it("turns a selection into data cells through the quick filter, each once", () => {
    const selection = { anchor: { row: 0, col: 1 }, active: { row: 2, col: 1 }, toggled: new Set(["0:1", "1:2"]) };
    expect(selectedDataCells(selection, [4, 9])).toEqual([
      { row: 4, col: 1 },
      { row: 9, col: 1 },
      { row: 9, col: 2 },
    ]);
    expect(selectedDataCells(EMPTY_SELECTION, [0])).toEqual([]);
  });
});

describe("edits on the page shown", () => {
  const edits = { [key(2, "note")]: "n", [key(1, "name")]: "a", [key(3, "name")]: "elsewhere", [key(1, "gone")]: "g" };

  it("find their record by key and their column by name, after a page change, a refresh or a column change", () => {
    const first = editsOnPage(edits, users);
    expect(first.get(0)).toEqual(new Map([[1, "a"]]));
    expect(first.get(1)).toEqual(new Map([[2, "n"]]));
    // The same records in another order, one more, and the columns reordered.
    const reordered = page(
      [
        ["c", 3, "carl"],
        ["x", 2, "bob"],
        [null, 1, "ann"],
      ],
      [column("note"), column("id", true), column("name")],
    );
    const after = editsOnPage(edits, reordered);
    expect(after.get(0)).toEqual(new Map([[2, "elsewhere"]]));
    expect(after.get(1)).toEqual(new Map([[0, "n"]]));
    expect(after.get(2)).toEqual(new Map([[2, "a"]]));
  });

  it("draw nowhere when their record is not on the page", () => {
    expect(editsOnPage(edits, page([[5, "eve", null]])).size).toBe(0);
    expect(editsOnPage(undefined, users).size).toBe(0);
  });
});

describe("insert rows", () => {
  it.each<[string, Partial<ColumnInfo>, string, boolean]>([
    ["a key the database fills reads auto", { isPrimaryKey: true, hasDefault: true }, "auto", false],
    ["a key nothing fills is empty and required", { isPrimaryKey: true }, "", true],
    ["so is one the driver says has none", { isPrimaryKey: true, hasDefault: false }, "", true],
    ["a column without a default takes NULL", { hasDefault: false }, "NULL", false],
    ["so does one the driver says nothing of", {}, "NULL", false],
    ["a column with a default shows that the default applies", { hasDefault: true }, "DEFAULT", false],
  ])("an empty cell: %s", (_name, patch, text, required) => {
    const column: ColumnInfo = { name: "id", dataType: "int", isNullable: false, isPrimaryKey: false, ...patch };
    expect(emptyInsertCell(column)).toMatchObject({ text, required });
  });


  it("start with every column empty and keep their identity through edits", () => {
    const row = newInsertRow(COLUMNS);
    expect(row).toEqual({ id: "", name: "", note: "" });
    const other = newInsertRow(COLUMNS);
    const edited = setInsertCell([row, other], 0, "name", "new");
    expect(edited[0]).toEqual({ id: "", name: "new", note: "" });
    expect(row.name).toBe("");
    expect(insertIdOf(edited[0])).toBe(insertIdOf(row));
    expect(withoutInsert(edited, insertIdOf(row))).toEqual([other]);
    expect(removeInsertRow(edited, 1)).toEqual([edited[0]]);
  });

  it.each([
    [1, 0, "1 edit"],
    [2, 1, "2 edits · 1 insert"],
    [1, 2, "1 edit · 2 inserts"],
    [0, 3, "3 inserts"],
    [0, 0, ""],
  ])("%i edits and %i inserts read %j", (edits, inserts, text) => expect(pendingSummary(edits, inserts)).toBe(text));
});

describe("a column the driver only shows: a Redis key's time to live", () => {
  const keys = page([["k", "v", 1000]], [column("key", true), column("value"), column("ttl")]);
  const ttl = { row: 0, col: 2 };
  const value = { row: 0, col: 1 };

  it("takes no edit from an editor, a bulk set or SET NULL", () => {
    const edits = {};
    expect(commitCell(edits, keys, ttl, "5", "redis")).toBe(edits);
    expect(setCells(edits, keys, [ttl, value], "x", "redis")).toEqual({ [editKeyOf({ key: "k" }, "value")]: "x" });
    expect(setCells(edits, keys, [ttl], "", "redis")).toBe(edits);
  });

  it("is no editable cell, while the value beside it is", () => {
    expect(isEditableCell(keys, ttl, "redis")).toBe(false);
    expect(isEditableCell(keys, value, "redis")).toBe(true);
  });

  it("is written by the other drivers, where a column of that name is data", () => {
    expect(commitCell({}, keys, ttl, "5", "postgres")).toEqual({ [editKeyOf({ key: "k" }, "ttl")]: "5" });
    expect(isEditableCell(keys, ttl, "postgres")).toBe(true);
  });
});

describe("a Redis stored row's key, which the driver never renames", () => {
  const keys = page([["k", "v", 1000]], [column("key", true), column("value"), column("ttl")]);
  const keyCell = { row: 0, col: 0 };

  it("takes no edit from an editor on Redis, while the SQL drivers take it", () => {
    const edits = {};
    expect(commitCell(edits, keys, keyCell, "renamed", "redis")).toBe(edits);
    expect(commitCell(edits, keys, keyCell, "renamed", "sqlite")).toEqual({ [editKeyOf({ key: "k" }, "key")]: "renamed" });
  });

  it.each<[string, number, string | undefined, string | null]>([
    ["the key on Redis", 0, "redis", "Somente exibida — a chave de uma linha gravada não muda"],
    ["the time to live on Redis", 2, "redis", "Somente exibido — esta coluna não é gravada"],
    ["the value on Redis", 1, "redis", null],
    ["a key column on PostgreSQL", 0, "postgres", null],
    ["a column named ttl on PostgreSQL", 2, "postgres", null],
  ])("the value editor's read-only reason for %s", (_name, col, driver, reason) => {
    expect(shownOnlyReason(keys, { row: 0, col }, driver as never)).toBe(reason);
  });
});
