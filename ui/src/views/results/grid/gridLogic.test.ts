// The grid's rules without a grid: copy formats, selection, column widths,
// the quick filter and the drawn rows.
import { describe, expect, it } from "vitest";
import { ExactNumber } from "../../../lib/bridge/exactJson";
import { rowsOf } from "../../../lib/bridge/resultRows";
import type { ColumnInfo, JsonValue } from "../../../lib/bridge/types";
import { columnValues, copyTextOf, rowAsJson, rowAsTsv, selectionAsTsv } from "./copyFormats";
import { columnKey, dragWidth, EMPTY_RING, fitWidth, layoutColumns, nextRing, ringSlot, rowNumberWidth, type RowRing } from "./gridLayout";
import { visibleRowPositions } from "../filter/quickFilter";
import { replyRows } from "../../../test/replyRows";
import { EMPTY_SELECTION, selectionReducer, type Selection, type SelectionAction } from "./selection";

const column = (name: string, dataType = "text", isPrimaryKey = false): ColumnInfo => ({
  name,
  dataType,
  isNullable: true,
  isPrimaryKey,
});

const absent = { $undefined: true };
const columns = [column("id", "int8", true), column("note"), column("doc", "jsonb"), column("gone")];
const rows: JsonValue[][] = [
  [new ExactNumber("18446744073709551615"), "tab\there", { a: [1, null], b: "x" }, absent],
  [2, "two\r\nlines\nthree", null, "kept"],
  [3, null, [], "Straße"],
];
const held = replyRows(rows);

describe("copy formats, byte for byte", () => {
  const cases: [string, () => string, string][] = [
    ["cell of a big integer", () => copyTextOf(rows[0][0]), "18446744073709551615"],
    ["cell of null", () => copyTextOf(null), "NULL"],
    ["cell of the absent marker", () => copyTextOf(absent), ""],
    ["cell of an object, compact", () => copyTextOf(rows[0][2]), '{"a":[1,null],"b":"x"}'],
    ["row as JSON", () => rowAsJson(columns, rows[0]),
      '{\n  "id": 18446744073709551615,\n  "note": "tab\\there",\n  "doc": {\n    "a": [\n      1,\n      null\n    ],\n    "b": "x"\n  }\n}'],
    ["row as JSON keeps null and column order of digit names", () => rowAsJson([column("2"), column("1")], [null, 5]),
      '{\n  "2": null,\n  "1": 5\n}'],
    ["row as JSON: the later of two same names wins", () => rowAsJson([column("a"), column("a")], [1, 2]), '{\n  "a": 2\n}'],
    ["row as TSV: tabs become spaces, line breaks stay", () => rowAsTsv(rows[1]), "2\ttwo\r\nlines\nthree\tNULL\tkept"],
    ["row as TSV with an absent field", () => rowAsTsv(rows[0]), '18446744073709551615\ttab here\t{"a":[1,null],"b":"x"}\t'],
    ["all values of a column, unfiltered and unreplaced", () => columnValues(held, 1), "tab\there\ntwo\r\nlines\nthree\nNULL"],
  ];
  it.each(cases)("%s", (_, make, expected) => expect(make()).toBe(expected));
});

const run = (actions: SelectionAction[], start: Selection = EMPTY_SELECTION) => actions.reduce(selectionReducer, start);
const press = (row: number, col: number, shift = false, ctrl = false): SelectionAction => ({
  type: "press",
  cell: { row, col },
  modifiers: { shift, ctrl },
});
const bounds = { rows: 3, cols: 4 };

describe("selection copied as TSV", () => {
  const visible = [0, 1, 2];
  const cases: [string, SelectionAction[], string][] = [
    ["nothing selected", [], ""],
    ["one cell, its tab made a space", [press(0, 1)], "tab here"],
    ["a rectangle: null and absent empty, line breaks made spaces", [press(0, 1), press(1, 3, true)],
      "tab here\t{\"a\":[1,null],\"b\":\"x\"}\t\r\ntwo lines three\t\tkept"],
    ["two cells apart: a 2 x 2 block, empty corners", [press(0, 0), press(1, 1, false, true)],
      "18446744073709551615\t\r\n\ttwo lines three"],
  ];
  it.each(cases)("%s", (_, actions, expected) => expect(selectionAsTsv(run(actions), visible, held)).toBe(expected));

  it("reads the data rows the quick filter left visible", () => {
    expect(selectionAsTsv(run([press(0, 3), press(1, 3, true)]), [1, 2], held)).toBe("kept\r\nStraße");
  });
});

describe("selection reducer", () => {
  const cell = (row: number, col: number) => ({ row, col });
  const cases: [string, SelectionAction[], Partial<Selection> & { toggledIds?: string[] }][] = [
    ["a click", [press(1, 2)], { anchor: cell(1, 2), active: cell(1, 2), toggledIds: [] }],
    ["Shift+click spans from the anchor", [press(0, 0), press(2, 3, true)], { anchor: cell(0, 0), active: cell(2, 3) }],
    ["Shift+click without an anchor is a click", [press(2, 1, true)], { anchor: cell(2, 1), active: cell(2, 1) }],
    ["Ctrl+click adds a cell beside the rectangle",
      [press(0, 0), press(0, 1, true), press(2, 2, false, true)],
      { anchor: cell(2, 2), active: cell(2, 2), toggledIds: ["0:0", "0:1"] }],
    ["Ctrl+click on a rectangle cell keeps it as the active cell",
      [press(0, 0), press(0, 1, true), press(0, 1, false, true)],
      { anchor: cell(0, 1), active: cell(0, 1), toggledIds: ["0:0"] }],
    ["Ctrl+click on a toggled cell deselects it; the rectangle turns into toggled cells",
      [press(0, 0), press(2, 2, false, true), press(0, 0, false, true)],
      { anchor: null, active: null, toggledIds: ["2:2"] }],
    ["a plain click empties the toggled cells", [press(0, 0), press(1, 1, false, true), press(2, 3)],
      { anchor: cell(2, 3), active: cell(2, 3), toggledIds: [] }],
    ["a drag moves the active cell", [press(0, 0), { type: "drag", cell: cell(2, 1) }], { anchor: cell(0, 0), active: cell(2, 1) }],
    ["a column header", [{ type: "column", col: 2, shift: false, bounds }], { anchor: cell(0, 2), active: cell(2, 2) }],
    ["Shift+column header from an anchor", [press(1, 0), { type: "column", col: 3, shift: true, bounds }],
      { anchor: cell(1, 0), active: cell(2, 3) }],
    ["a column header without rows does nothing", [{ type: "column", col: 2, shift: false, bounds: { rows: 0, cols: 4 } }],
      { anchor: null, active: null }],
    ["a row number", [{ type: "row", row: 1, shift: false, bounds }], { anchor: cell(1, 0), active: cell(1, 3) }],
    ["Ctrl+A", [press(1, 1, false, true), { type: "selectAll", bounds }], { anchor: cell(0, 0), active: cell(2, 3), toggledIds: [] }],
    ["Ctrl+A without rows does nothing", [{ type: "selectAll", bounds: { rows: 0, cols: 4 } }], { anchor: null, active: null }],
    ["an arrow moves anchor and active cell", [press(1, 1), { type: "move", direction: "right", shift: false, bounds }],
      { anchor: cell(1, 2), active: cell(1, 2) }],
    ["Shift+arrow grows the rectangle", [press(1, 1), { type: "move", direction: "down", shift: true, bounds }],
      { anchor: cell(1, 1), active: cell(2, 1) }],
    ["arrows stop at the edges", [press(0, 0), { type: "move", direction: "up", shift: false, bounds },
      { type: "move", direction: "left", shift: false, bounds }], { anchor: cell(0, 0), active: cell(0, 0) }],
    ["an arrow without an active cell does nothing", [{ type: "move", direction: "down", shift: false, bounds }],
      { anchor: null, active: null }],
    ["Escape clears", [press(0, 0), press(1, 1, false, true), { type: "clear" }], { anchor: null, active: null, toggledIds: [] }],
  ];
  it.each(cases)("%s", (_, actions, expected) => {
    const { toggledIds, ...ends } = expected;
    const result = run(actions);
    expect(result).toMatchObject(ends);
    if (toggledIds) expect([...result.toggled].sort()).toEqual(toggledIds);
  });
});

describe("fit to content", () => {
  const cases: [string, ColumnInfo, JsonValue[], number][] = [
    ["20 characters at 12 px: 0.62 of the font size each, plus padding", column("n", "t"), ["x".repeat(20)], 20 * 12 * 0.62 + 28],
    ["a short column never under 80", column("a", "t"), ["b"], 80],
    ["a long text never over 500", column("a", "t"), ["x".repeat(1000)], 500],
    ["null counts 4, the absent marker 0", column("a", "t"), [null, absent], 80],
    ["the header counts: name, type, PK badge and 3", column("a".repeat(40), "bigint", true), [], (40 + 6 + 5 + 3) * 12 * 0.62 + 28],
    ["a big integer counts all its digits", column("a", "t"), [new ExactNumber("1".repeat(30))], 30 * 12 * 0.62 + 28],
  ];
  it.each(cases)("%s", (_, col, cells, expected) => {
    expect(fitWidth(col, 0, cells.map((cell) => [cell]), 12)).toBeCloseTo(expected, 6);
  });

  it("a drag never goes under 60 px", () => {
    expect(dragWidth(150, -200)).toBe(60);
    expect(dragWidth(150, 25)).toBe(175);
  });
});

describe("column layout", () => {
  const cols = [column("a"), column("b"), column("a")];
  it("hidden columns take no space and the last shown one fills the container", () => {
    const { shown, tableWidth } = layoutColumns(cols, { [columnKey(0, "a")]: 100 }, { [columnKey(1, "b")]: true }, 600, false);
    expect(shown.map((entry) => [entry.key, entry.width])).toEqual([["0:a", 100], ["2:a", 460]]);
    expect(tableWidth).toBe(600);
  });
  it("a narrow container leaves the widths alone; an editable table adds its two columns", () => {
    const { shown, tableWidth } = layoutColumns(cols, {}, {}, 100, true);
    expect(shown.map((entry) => entry.width)).toEqual([150, 150, 150]);
    expect(tableWidth).toBe(40 + 36 + 32 + 450);
  });
});

describe("row-number column", () => {
  it.each([
    [100, 12, 40],
    [9999, 12, 40],
    [10000, 12, 48],
    [100000, 12, 55],
    [1000, 16, 50],
    [0, 12, 40],
  ])("%i rows at %ipx: %ipx", (rows, fontSize, width) => {
    expect(rowNumberWidth(rows, fontSize)).toBe(width);
  });
  it("widens the table by what it takes", () => {
    expect(layoutColumns([column("a")], {}, {}, 0, false, 55).tableWidth).toBe(55 + 150);
  });
});

describe("quick filter", () => {
  const cases: [string, string | undefined, number[]][] = [
    ["no text keeps every row", undefined, [0, 1, 2]],
    ["case-blind over every column", "STRASSE".toLowerCase().replace("ss", "ß"), [2]],
    ["upper case finds lower case", "KEPT", [1]],
    ["null does not find null cells", "null", [0]],
    ["JSON keys and punctuation match", '"b":"x"', [0]],
    ["a big integer's digits match", "709551615", [0]],
    ["a leading space is kept", " here", []],
    ["a space inside a value", "two\r\n", [1]],
  ];
  it.each(cases)("%s", (_, filter, expected) => expect(visibleRowPositions(held, filter)).toEqual(expected));
});

describe("quick filter over rows held in the reply text", () => {
  // Rows around a 64 KiB boundary and longer than it, letters whose lower
  // case is two characters or depends on where they stand, and needles that
  // span two cells: the rows in the text must match as the decoded ones do.
  const wide = "x".repeat(70000);
  const rows: JsonValue[][] = [
    ["İstanbul", "ΟΔΟΣ", "a", "b"],
    ...Array.from({ length: 3000 }, (_, index): JsonValue[] => [`row ${index}`, index, index % 2 === 0, `ΣΑΣ ${index}`, null]),
    [wide, "İ", `${wide}needle`, new ExactNumber("12345678901234567890")],
    ["tail", 'say "hi"', 1.5, { k: "ΟΣ" }],
  ];
  const needles = ["i̇stanbul", "istanbul", "οδος", "οδοσ", "σας 5", "ςας", "a\",\"b", "row 59", "row 2999", "1", "4567890", "true", "needle", "x".repeat(10), "xneedle", "i̇", '"hi"', "ος\"}", "1.5"];
  it.each(needles)("%s", (needle) => {
    expect(visibleRowPositions(replyRows(rows), needle)).toEqual(visibleRowPositions(rowsOf(rows), needle));
  });
});

describe("the ring of drawn rows", () => {
  const slots = (ring: RowRing) => Array.from({ length: ring.last - ring.first + 1 }, (_, offset) => ringSlot(ring, ring.first + offset));
  const windowOf = (ring: RowRing, first: number, length = 38) => nextRing(ring, first, first + length - 1);

  it("keeps the slots of the rows that stay drawn; entering rows take those of the rows that left", () => {
    const top = windowOf(EMPTY_RING, 0);
    const down = windowOf(top, 3);
    expect(slots(top)).toEqual(Array.from({ length: 38 }, (_, i) => i));
    // Rows 3 to 37 keep their slots; rows 38 to 40 take the slots of rows 0 to 2.
    expect(slots(down)).toEqual([...slots(top).slice(3), 0, 1, 2]);
    expect(windowOf(down, 3)).toBe(down);
  });

  it("starts a window that shares no row with the last at the slot the last one started at", () => {
    // So the table keeps its rows in place and only their texts change.
    const middle = windowOf(windowOf(windowOf(EMPTY_RING, 0), 5), 50017);
    expect(slots(middle)[0]).toBe(5);
    expect(slots(middle)).toEqual(slots(windowOf(windowOf(EMPTY_RING, 0), 5)));
    // A shorter window at the end, jumped to from above.
    const end = nextRing(middle, 99975, 99999);
    expect(slots(end)).toEqual(slots(middle).slice(0, 25));
    expect(end.size).toBe(38);
  });
});
