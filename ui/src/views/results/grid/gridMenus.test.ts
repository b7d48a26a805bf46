// The grid's menu placement and the entries of its cell and header menus.
import { describe, expect, it } from "vitest";
import type { ContextMenuItem } from "../../common/ContextMenu";
import { fixedMenuPosition } from "../../common/menuPlacement";
import { cellMenuHeight, cellMenuItems, HEADER_MENU_HEIGHT, headerMenuItems, MENU_WIDTH } from "./gridMenus";

const viewport = { width: 1280, height: 800 };
const labels = (items: ContextMenuItem[]) => items.map((item) => (item.separator ? "—" : item.label));
const noop = () => undefined;
const cellActions = {
  openDocument: noop,
  openBulkEditor: noop,
  openInEditor: noop,
  setNull: noop,
  setValue: noop,
  copyCell: noop,
  copySelection: noop,
  copyRowJson: noop,
  copyRowTsv: noop,
};

describe("grid menu placement", () => {
  const cases: [string, number, number, number, { left: number; top: number }][] = [
    ["room on both sides", 100, 100, cellMenuHeight(false), { left: 102, top: 102 }],
    ["exactly 204 from the right edge stays right", 1076, 100, HEADER_MENU_HEIGHT, { left: 1078, top: 102 }],
    ["within 204 of the right edge opens left", 1077, 100, HEADER_MENU_HEIGHT, { left: 873, top: 102 }],
    ["a cell menu of 100 near the bottom opens above", 300, 701, cellMenuHeight(false), { left: 302, top: 601 }],
    ["an editable table's cell menu is 172 high", 300, 629, cellMenuHeight(true), { left: 302, top: 457 }],
    ["the header menu of 180 fits exactly", 300, 620, HEADER_MENU_HEIGHT, { left: 302, top: 622 }],
  ];
  it.each(cases)("%s", (_, x, y, height, expected) => {
    expect(fixedMenuPosition(x, y, { width: MENU_WIDTH, height }, viewport)).toEqual(expected);
  });
});

describe("cell menu entries", () => {
  const query = { hasColumn: true, isMongo: false, tableTab: false, editableTable: false, editableSelected: 0, clickedEditable: false };
  const table = { ...query, tableTab: true, editableTable: true };
  const keylessTable = { ...query, tableTab: true };
  const cases: [string, Parameters<typeof cellMenuItems>[0], string[]][] = [
    ["one cell of a query", { ...query, selectedCount: 1, selectionCount: 1 },
      ["Open in editor", "—", "Copy cell value", "Copy row as JSON", "Copy row as TSV"]],
    ["a range of six in a query", { ...query, selectedCount: 6, selectionCount: 6 },
      ["Copy cell value", "Copy selection as TSV (6)", "Copy row as JSON", "Copy row as TSV"]],
    ["on the row number", { ...query, hasColumn: false, selectedCount: 6, selectionCount: 6 },
      ["Copy row as JSON", "Copy row as TSV"]],
    ["one editable cell of a table", { ...table, selectedCount: 1, selectionCount: 1, editableSelected: 1, clickedEditable: true },
      ["Open in editor", "SET NULL", "Set value…", "—", "Copy cell value", "Copy row as JSON", "Copy row as TSV"]],
    ["a key cell of a table", { ...table, selectedCount: 1, selectionCount: 1 },
      ["Open in editor", "—", "Copy cell value", "Copy row as JSON", "Copy row as TSV"]],
    ["six cells, four editable", { ...table, selectedCount: 6, selectionCount: 6, editableSelected: 4 },
      ["Edit 4 cells in modal", "SET NULL (4)", "Set value (4)", "—", "Copy cell value", "Copy selection as TSV (6)", "Copy row as JSON", "Copy row as TSV"]],
    // No key to write through: the bulk editor would record edits nothing applies.
    ["six cells of a table without a key", { ...keylessTable, selectedCount: 6, selectionCount: 6 },
      ["Copy cell value", "Copy selection as TSV (6)", "Copy row as JSON", "Copy row as TSV"]],
    ["a MongoDB document cell", { ...table, isMongo: true, selectedCount: 1, selectionCount: 1, editableSelected: 1, clickedEditable: true },
      ["Open document", "SET NULL", "Set value…", "—", "Copy cell value", "Copy row as JSON", "Copy row as TSV"]],
  ];
  it.each(cases)("%s", (_, context, expected) => expect(labels(cellMenuItems(context, cellActions))).toEqual(expected));
});

describe("header menu entries", () => {
  const actions = { copyName: noop, copyValues: noop, fit: noop, resetWidth: noop, hide: noop, showAll: noop };
  it.each([
    [false, ["Copy column name", "Copy all values", "—", "Fit to content", "Reset width", "—", "Hide column"]],
    [true, ["Copy column name", "Copy all values", "—", "Fit to content", "Reset width", "—", "Hide column", "Show all columns"]],
  ])("with hidden columns: %s", (anyHidden, expected) => expect(labels(headerMenuItems(anyHidden, actions))).toEqual(expected));
});
