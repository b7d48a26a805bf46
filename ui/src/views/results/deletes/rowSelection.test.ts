// Row selection and select-all over the rows the filter shows.
import { describe, expect, it } from "vitest";
import { rowMenuItems, selectAllState, selectedRowsText, toggleAllVisible, toggleRow } from "./rowSelection";

const set = (...positions: number[]) => new Set(positions);

describe("select all rows", () => {
  const cases: [string, number[], number[], { checked: boolean; indeterminate: boolean }][] = [
    ["nothing selected", [], [0, 1, 2], { checked: false, indeterminate: false }],
    ["some visible selected", [1], [0, 1, 2], { checked: false, indeterminate: true }],
    ["every visible selected", [0, 1, 2], [0, 1, 2], { checked: true, indeterminate: false }],
    ["only hidden rows selected", [5], [0, 1], { checked: false, indeterminate: false }],
    ["every visible and a hidden one", [4, 0, 2], [0, 2], { checked: true, indeterminate: false }],
    ["no visible rows", [3], [], { checked: false, indeterminate: false }],
  ];
  it.each(cases)("%s", (_name, selected, visible, expected) => expect(selectAllState(set(...selected), visible)).toEqual(expected));

  const clicks: [string, number[], number[], number[]][] = [
    ["clear box selects every visible row", [], [0, 2, 4], [0, 2, 4]],
    ["mixed box adds the rest after those already selected", [4, 9], [0, 2, 4], [4, 9, 0, 2]],
    ["checked box deselects the visible rows, hidden ones stay", [9, 0, 2, 4], [0, 2, 4], [9]],
    ["no visible rows changes nothing", [9], [], [9]],
  ];
  it.each(clicks)("%s", (_name, selected, visible, expected) => expect([...toggleAllVisible(set(...selected), visible)]).toEqual(expected));
});

describe("row selection", () => {
  it("keeps the order rows were added in; one taken off and added again goes last", () => {
    let selected: ReadonlySet<number> = set();
    for (const position of [3, 1, 2, 3, 3]) selected = toggleRow(selected, position);
    expect([...selected]).toEqual([1, 2, 3]);
  });

  it.each([[1, "1 row selected"], [2, "2 rows selected"], [100, "100 rows selected"]])("%i counts as %s", (count, text) =>
    expect(selectedRowsText(count)).toBe(text),
  );

  it.each([
    [false, ["—", "Select row", "—", "Delete row"]],
    [true, ["—", "Deselect row", "—", "Delete row"]],
  ])("menu entries of a row selected: %s", (selected, labels) => {
    const items = rowMenuItems(selected, { toggle: () => undefined, deleteRow: () => undefined });
    expect(items.map((item) => (item.separator ? "—" : item.label))).toEqual(labels);
    expect(items.at(-1)).toMatchObject({ danger: true });
  });
});
