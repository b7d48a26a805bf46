// The window of tree rows drawn around the scroll position.
import { describe, expect, it } from "vitest";
import { rowOffsets, ROW_HEIGHT_PX, type TreeRow } from "./treeRows";
import { OVERSCAN_PX, rowWindow } from "./useWindowedRows";

const rows = (count: number): TreeRow[] =>
  Array.from({ length: count }, (_, i) => ({ kind: "database", key: `d${i}`, node: { type: "database", name: `db${i}` } }));

describe("rowWindow", () => {
  const offsets = rowOffsets(rows(2000));
  const overscanRows = OVERSCAN_PX / ROW_HEIGHT_PX;

  it.each([
    { where: "list at the top of a 600 px view", top: 0, height: 600, first: 0, last: (600 + OVERSCAN_PX) / ROW_HEIGHT_PX },
    { where: "scrolled 2400 px into the list", top: 2400, height: 600, first: 100 - overscanRows, last: 125 + overscanRows },
    { where: "list below the view", top: -5000, height: 600, first: 0, last: 0 },
    { where: "scrolled to the end", top: 2000 * ROW_HEIGHT_PX - 600, height: 600, first: 1975 - overscanRows, last: 1999 },
    { where: "list far above the view", top: 10 ** 7, height: 600, first: 1999, last: 1999 },
  ])("$where", ({ top, height, first, last }) => {
    expect(rowWindow(offsets, { top, height })).toEqual({ first, last });
  });

  it("an empty list draws nothing", () => {
    expect(rowWindow(rowOffsets([]), { top: 0, height: 600 })).toEqual({ first: 0, last: -1 });
  });
});
