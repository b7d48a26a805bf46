// The tree's menus: their entries, dangers and actions.
import { describe, expect, it, vi } from "vitest";
import { assumedMenuHeight, menuPosition } from "../common/menuPlacement";
import { databaseMenu, tableMenu } from "./treeMenus";

const noop = () => {};
const databaseActions = { copyName: noop, newQuery: noop, erDiagram: noop, createTable: noop, refresh: noop };
const tableActions = {
  openTable: noop,
  newQuery: noop,
  editStructure: noop,
  copyName: noop,
  copyQuery: noop,
  createScript: noop,
  rename: noop,
  truncate: noop,
  drop: noop,
  refresh: noop,
};
const labels = (items: ReturnType<typeof databaseMenu>) => items.map((item) => (item.separator ? "—" : item.label));

describe("tree menus", () => {
  it.each([
    {
      menu: "database",
      items: databaseMenu(false, databaseActions),
      labels: ["Copy name", "—", "New query", "ER diagram", "Create table", "—", "Refresh"],
      height: 204,
    },
    {
      menu: "MongoDB database",
      items: databaseMenu(true, databaseActions),
      labels: ["Copy name", "—", "New query", "ER diagram", "—", "Refresh"],
      height: 176,
    },
    {
      menu: "table",
      items: tableMenu(false, tableActions),
      labels: [
        "Open table",
        "New query",
        "Edit structure",
        "—",
        "Copy name",
        "Copy SELECT",
        "Create table script",
        "—",
        "Rename table",
        "Truncate table",
        "Drop table",
        "—",
        "Refresh",
      ],
      height: 372,
    },
    {
      menu: "MongoDB collection",
      items: tableMenu(true, tableActions),
      labels: ["Open table", "New query", "—", "Copy name", "Copy query", "—", "Refresh"],
      height: 204,
    },
  ])("the $menu menu: entries in order, assumed height $height", ({ items, labels: expected, height }) => {
    expect(labels(items)).toEqual(expected);
    expect(assumedMenuHeight(items.length)).toBe(height);
  });

  it("marks only truncate and drop as danger", () => {
    const danger = tableMenu(false, tableActions).flatMap((item) => (!item.separator && item.danger ? [item.label] : []));
    expect(danger).toEqual(["Truncate table", "Drop table"]);
  });

  it("wires each entry to its own action", () => {
    const spies = Object.fromEntries(Object.keys(tableActions).map((key) => [key, vi.fn()])) as unknown as typeof tableActions;
    for (const item of tableMenu(false, spies)) if (!item.separator) item.onSelect();
    for (const spy of Object.values(spies)) expect(spy).toHaveBeenCalledTimes(1);
    const bound = Object.fromEntries(
      tableMenu(false, spies).flatMap((item) => (item.separator ? [] : [[item.label, item.onSelect]])),
    );
    expect(bound["Copy SELECT"]).toBe(spies.copyQuery);
    expect(bound["Create table script"]).toBe(spies.createScript);
    expect(bound["Truncate table"]).toBe(spies.truncate);
  });

  // The window is 1280 by 800; the table menu assumes 372 pixels.
  it.each([
    { where: "room on both sides", x: 100, y: 100, left: 102, top: 102 },
    { where: "less than 200 px from the right edge", x: 1100, y: 100, left: 900, top: 102 },
    { where: "exactly 200 px from the right edge", x: 1080, y: 100, left: 1082, top: 102 },
    { where: "less than 372 px above the bottom", x: 100, y: 500, left: 102, top: 128 },
    { where: "exactly 372 px above the bottom", x: 100, y: 428, left: 102, top: 430 },
    { where: "bottom right corner", x: 1270, y: 790, left: 1070, top: 418 },
  ])("a table menu opened with $where", ({ x, y, left, top }) => {
    const items = tableMenu(false, tableActions).length;
    expect(menuPosition(x, y, items, { width: 1280, height: 800 })).toEqual({ left, top });
  });
});
