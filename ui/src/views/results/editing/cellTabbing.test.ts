// The cell a Tab moves a cell's editor to.
import { describe, expect, it } from "vitest";
import { nextEditorPlace, type GridPlace } from "./cellTabbing";

// Three rows of four columns; column 2 takes no editor (a column the driver
// never writes), nor does the last cell of row 1.
const takes = ({ row, col }: GridPlace) => col !== 2 && !(row === 1 && col === 3);

describe("the cell a Tab moves a cell's editor to", () => {
  it.each<[string, GridPlace, boolean, GridPlace | null]>([
    ["the next cell of the row", { row: 0, col: 0 }, false, { row: 0, col: 1 }],
    ["over a cell that takes no editor", { row: 0, col: 1 }, false, { row: 0, col: 3 }],
    ["from the row's end to the next row's start", { row: 0, col: 3 }, false, { row: 1, col: 0 }],
    ["over the cells that take none at a row's end", { row: 1, col: 1 }, false, { row: 2, col: 0 }],
    ["nowhere past the last cell", { row: 2, col: 3 }, false, null],
    ["back to the previous cell", { row: 0, col: 3 }, true, { row: 0, col: 1 }],
    ["back from a row's start to the previous row's end", { row: 2, col: 0 }, true, { row: 1, col: 1 }],
    ["nowhere before the first cell", { row: 0, col: 0 }, true, null],
  ])("%s", (_name, from, backwards, expected) => {
    expect(nextEditorPlace(3, 4, from, backwards, takes)).toEqual(expected);
  });

  it("finds none in a grid without columns", () => {
    expect(nextEditorPlace(3, 0, { row: 0, col: 0 }, false, () => true)).toBeNull();
  });
});
