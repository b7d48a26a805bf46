// The window frame's rules: F5, the split drag, the status bar's texts and
// the star field.
import { describe, expect, it, vi } from "vitest";
import type { Tab } from "../../stores/tabStore";
import { runActiveTab } from "./refreshKey";
import { splitPercent } from "./splitDrag";
import { STARS, STAR_COUNT, starRandom } from "./starField";
import { glowDrift, hintDotShare, msToStepAfter, pulse, starLevel, starLook, starOpacityAt, starsBehind, stepAt } from "./starFieldPainter";
import { connectionCountText, isSlowResult, resultTimeMs, rowCountText } from "./statusText";

const baseTab = (id: string, mode: Tab["mode"]): Tab => ({
  id, connectionId: "c1", title: id, mode, viewMode: "table", query: "SELECT 1", result: null, isExecuting: false, error: null, page: 0,
});

describe("F5", () => {
  const tabs = [baseTab("tab-1", "query"), baseTab("tab-2", "table")];
  const editor = (text: string) => ({ selectedText: () => text });

  it.each([
    ["no active tab does nothing", null, null, null],
    ["an active id no tab has does nothing", "tab-9", null, null],
    ["a table tab refreshes", "tab-2", editor("x"), ["refreshTableTab", "tab-2"]],
    ["a query tab without editor runs all", "tab-1", null, ["executeQuery", "tab-1"]],
    ["a selection of only spaces runs all", "tab-1", editor("  \n "), ["executeQuery", "tab-1"]],
    ["a selection with text runs it", "tab-1", editor(" SELECT 2 "), ["executeQueryWithText", "tab-1", " SELECT 2 "]],
  ] as const)("%s", (_name, activeId, activeEditor, expected) => {
    const calls: unknown[][] = [];
    const record = (name: string) => vi.fn((...args: unknown[]) => void calls.push([name, ...args]));
    runActiveTab(tabs, activeId, activeEditor, {
      refreshTableTab: record("refreshTableTab"),
      executeQuery: record("executeQuery"),
      executeQueryWithText: record("executeQueryWithText"),
    });
    expect(calls).toEqual(expected === null ? [] : [expected]);
  });
});

describe("split drag", () => {
  it.each([
    ["above the top", -150, -25],
    ["in the middle", 300, 50],
    ["below the bottom", 750, 125],
  ])("a pointer %s gives the raw share", (_name, y, pct) => {
    expect(splitPercent(y + 100, 100, 600)).toBeCloseTo(pct);
  });
});

describe("status bar texts", () => {
  it.each([
    [1, true, "Connected"],
    [1, false, "Not answering"],
    [3, true, "3 connections"],
    [3, false, "3 connections"],
  ])("%i open, answering %s, reads %s", (count, answering, text) => {
    expect(connectionCountText(count, answering)).toBe(text);
  });

  it.each([
    [1, "1 rows"],
    [12000, "12,000 rows"],
  ])("%i rows in en-US", (rows, text) => {
    expect(rowCountText(rows, "en-US")).toBe(text);
  });

  it.each([
    [0, false],
    [500, false],
    [501, true],
  ])("%i ms is slow: %s", (ms, slow) => {
    expect(isSlowResult(ms)).toBe(slow);
  });

  it("takes 0 without a tab or result", () => {
    expect(resultTimeMs(undefined)).toBe(0);
    expect(resultTimeMs(baseTab("t", "query"))).toBe(0);
  });

  it("takes the time of the result that stands, not of one kept from before a failed load", () => {
    const result = { columns: [], rows: [], affectedRows: 0, executionTimeMs: 13 } as unknown as NonNullable<Tab["result"]>;
    const loaded: Tab = { ...baseTab("t", "table"), result };
    expect(resultTimeMs(loaded)).toBe(13);
    expect(resultTimeMs({ ...loaded, error: "Database error: gone" })).toBe(0);
    // Changes not yet stored keep the grid, and its result, in sight.
    expect(resultTimeMs({ ...loaded, error: "Database error: gone", pendingEdits: { k: "v" } })).toBe(13);
  });
});

describe("star field", () => {
  it("has 110 stars, the first where the pattern puts it", () => {
    expect(STARS).toHaveLength(STAR_COUNT);
    expect(STAR_COUNT).toBe(110);
    const [first] = STARS;
    expect(first.x).toBeCloseTo(18.29, 2);
    expect(first.y).toBeCloseTo(2.71, 2);
    expect(first.size).toBeCloseTo(0.777, 3);
    expect(first.duration).toBeCloseTo(6.4, 2);
    expect(first.delay).toBeCloseTo(0.733, 3);
  });

  it("keeps every random draw in [0, 1)", () => {
    for (let i = 0; i < STAR_COUNT; i += 1)
      for (let k = 1; k <= 7; k += 1) {
        const value = starRandom(i, k);
        expect(value).toBeGreaterThanOrEqual(0);
        expect(value).toBeLessThan(1);
      }
  });

  it("twinkles each star from its least to its most light and back, after its delay", () => {
    const star = { ...STARS[0], minOpacity: 0.1, maxOpacity: 0.8, duration: 4, delay: 2 };
    const cases: [seconds: number, opacity: number, scale: number][] = [
      [0, 0.1, 1],
      [1.99, 0.1, 1],
      [2, 0.1, 1],
      [4, 0.8, 1.15],
      [5, 0.45, 1.075],
      [6, 0.1, 1],
      [8, 0.8, 1.15],
    ];
    for (const [seconds, opacity, scale] of cases) {
      const look = starLook(star, seconds);
      expect(look.opacity, `opacity at ${seconds} s`).toBeCloseTo(opacity, 5);
      expect(look.scale, `scale at ${seconds} s`).toBeCloseTo(scale, 5);
    }
  });

  it("drifts a glow out and back once per cycle", () => {
    expect(pulse(0, 18)).toBe(0);
    expect(pulse(9, 18)).toBeCloseTo(1, 10);
    expect(pulse(4.5, 18)).toBeCloseTo(0.5, 10);
    expect(pulse(18, 18)).toBeCloseTo(0, 10);
    expect(pulse(27, 18)).toBeCloseTo(1, 10);
  });

  it("steps each star through its levels, least at the delay and most half a cycle on", () => {
    const star = { ...STARS[0], minOpacity: 0.1, maxOpacity: 0.8, duration: 4, delay: 2 };
    const cases: [seconds: number, level: number][] = [
      [0, 0],
      [2, 0],
      [3, 3],
      [4, 6],
      [6, 0],
    ];
    for (const [seconds, level] of cases) expect(starLevel(star, seconds), `level at ${seconds} s`).toBe(level);
    for (const level of [0, 3, 6]) {
      const opacity = starOpacityAt(star, level);
      expect(opacity).toBeGreaterThan(0);
      expect(opacity).toBeLessThan(1);
    }
    expect(starOpacityAt(star, 6)).toBeGreaterThan(starOpacityAt(star, 0));
  });

  it("holds a glow between its steps and moves the three in turn", () => {
    const cases: [seconds: number, index: number, drift: number][] = [
      [0, 0, 0],
      [23, 0, 0],
      [24, 0, pulse(24, 18)],
      [47, 0, pulse(24, 18)],
      [7, 1, 0],
      [8, 1, pulse(8, 18)],
      [31, 1, pulse(8, 18)],
      [32, 1, pulse(32, 18)],
      [16, 2, pulse(16, 18)],
      [40, 2, pulse(40, 18)],
    ];
    for (const [seconds, index, drift] of cases) expect(glowDrift(18, seconds, index), `glow ${index} at ${seconds} s`).toBeCloseTo(drift, 10);
    // No step moves two glows, and each of the three cycles is seen to move.
    for (let seconds = 0; seconds < 60; seconds += 1) {
      const moved = [0, 1, 2].filter((index) => glowDrift(18, seconds, index) !== glowDrift(18, seconds - 1, index));
      expect(moved.length, `glows moved at ${seconds} s`).toBeLessThanOrEqual(1);
    }
    [18, 22, 26].forEach((cycle, index) => {
      const drifts = new Set(Array.from({ length: 120 }, (_, step) => glowDrift(cycle, step * 4, index)));
      expect(drifts.size, `places of the ${cycle} s glow`).toBeGreaterThan(1);
    });
  });

  it("pulses the hint dot from dim to lit and back, seen at each step of the clock", () => {
    const cases: [seconds: number, share: number][] = [
      [0, 0.35],
      [2, 0.675],
      [4, 1],
      [6, 0.675],
      [8, 0.35],
      [12, 1],
    ];
    for (const [seconds, share] of cases) expect(hintDotShare(seconds), `share at ${seconds} s`).toBeCloseTo(share, 10);
  });

  it("keeps its steps to the field's start whether a timer fires early or late", () => {
    const cases: [elapsedMs: number, step: number, wait: number][] = [
      [0, 0, 4000],
      [5, 0, 3995],
      [3997, 1, 4003],
      [5600, 1, 2400],
      [10400, 3, 5600],
    ];
    for (const [elapsed, step, wait] of cases) {
      expect(stepAt(elapsed), `step at ${elapsed} ms`).toBe(step);
      expect(msToStepAfter(step, elapsed), `wait after ${elapsed} ms`).toBe(wait);
    }
  });

  it("changes at most the given number of stars a step, the furthest behind first", () => {
    const star = { ...STARS[0], duration: 4, delay: 0 };
    const shown = (level: number, since: number) => ({ element: {} as HTMLElement, star, level, since });
    // At 2 s the star is at its most light, level 6.
    const stars = [shown(6, 0), shown(5, 0), shown(0, 1), shown(3, 0), shown(0, 0)];
    const behind = starsBehind(stars, 2, 3);
    expect(behind.map(({ entry }) => stars.indexOf(entry))).toEqual([4, 2, 3]);
    expect(behind.every(({ level }) => level === 6)).toBe(true);
    expect(starsBehind(stars, 2, 10)).toHaveLength(4);
  });
});
