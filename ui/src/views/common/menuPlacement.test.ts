// Where a menu opens so it stays on screen.
import { describe, expect, it } from "vitest";
import { assumedMenuHeight, menuPosition } from "./menuPlacement";

const viewport = { width: 1200, height: 800 };

describe("assumed height", () => {
  it.each([
    ["table menu", 13, 372],
    ["database menu", 7, 204],
    ["MongoDB database menu", 6, 176],
    ["tab menu", 8, 232],
  ])("%s of %i rows is %i", (_name, rows, height) => {
    expect(assumedMenuHeight(rows)).toBe(height);
  });
});

describe("flip placement", () => {
  it.each([
    ["room on both sides", 100, 100, 13, { left: 102, top: 102 }],
    ["exactly 200 from the right edge stays right", 1000, 100, 7, { left: 1002, top: 102 }],
    ["less than 200 from the right edge opens left", 1001, 100, 7, { left: 801, top: 102 }],
    ["a table menu exactly fitting stays below", 500, 428, 13, { left: 502, top: 430 }],
    ["a table menu less than 372 above the bottom opens above", 500, 429, 13, { left: 502, top: 57 }],
    ["a database menu near the bottom", 500, 700, 7, { left: 502, top: 496 }],
    ["the bottom right corner flips both ways", 1150, 790, 6, { left: 950, top: 614 }],
  ])("%s", (_name, x, y, rows, expected) => {
    expect(menuPosition(x, y, rows, viewport)).toEqual(expected);
  });
});

describe("corner placement", () => {
  it.each([
    [100, 100],
    [1190, 790],
  ])("puts the top left corner at (%i, %i)", (x, y) => {
    expect(menuPosition(x, y, 8, viewport, "corner")).toEqual({ left: x, top: y });
  });
});
