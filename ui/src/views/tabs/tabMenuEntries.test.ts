// Which close entries of the tab menu apply, by the tab's place in the strip.
import { describe, expect, it } from "vitest";
import { tabMenuState } from "./tabMenuEntries";

describe("tab menu entries", () => {
  it.each([
    ["the only tab", 0, 1, { closeOthers: false, closeRight: false, closeLeft: false }],
    ["the first of three", 0, 3, { closeOthers: true, closeRight: true, closeLeft: false }],
    ["the middle of three", 1, 3, { closeOthers: true, closeRight: true, closeLeft: true }],
    ["the last of three", 2, 3, { closeOthers: true, closeRight: false, closeLeft: true }],
    ["a tab that has gone", null, 2, { closeOthers: true, closeRight: false, closeLeft: false }],
  ])("%s", (_name, position, count, expected) => {
    expect(tabMenuState(position, count)).toEqual(expected);
  });
});
