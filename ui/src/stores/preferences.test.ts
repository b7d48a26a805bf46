// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// Each case loads the stores afresh, as a page start does.
async function freshStores() {
  vi.resetModules();
  const theme = await import("./themeStore");
  const layout = await import("./layoutStore");
  const font = await import("./fontSizeStore");
  return { theme: theme.useThemeStore, layout: layout.useLayoutStore, font: font.useFontSizeStore };
}

const stored = (key: string) => localStorage.getItem(key);
const rootTheme = () => document.documentElement.getAttribute("data-theme");

beforeEach(() => {
  localStorage.clear();
  document.documentElement.removeAttribute("data-theme");
});
afterEach(() => vi.restoreAllMocks());

describe("first start", () => {
  it("uses the defaults, writes nothing and leaves the root without a theme", async () => {
    const { theme, layout, font } = await freshStores();
    expect(theme.getState().theme).toBe("dark");
    expect(layout.getState()).toMatchObject({ editorHeightPct: 45, resultsCollapsed: false });
    expect(font.getState().fontSize).toBe(12);
    expect(rootTheme()).toBeNull();
    expect(localStorage.length).toBe(0);
  });
});

describe("exact stored records", () => {
  const cases: [string, (s: Awaited<ReturnType<typeof freshStores>>) => void, string, string][] = [
    ["Ocean", (s) => s.theme.getState().setTheme("blue"), "ostrel-theme", '{"state":{"theme":"blue"},"version":0}'],
    ["Dark", (s) => s.theme.getState().setTheme("dark"), "ostrel-theme", '{"state":{"theme":"dark"},"version":0}'],
    ["split at 3", (s) => s.layout.getState().setEditorHeightPct(3), "ostrel-layout",
      '{"state":{"editorHeightPct":15,"resultsCollapsed":false},"version":0}'],
    ["split at 97", (s) => s.layout.getState().setEditorHeightPct(97), "ostrel-layout",
      '{"state":{"editorHeightPct":85,"resultsCollapsed":false},"version":0}'],
    ["split unrounded", (s) => s.layout.getState().setEditorHeightPct(33.3333), "ostrel-layout",
      '{"state":{"editorHeightPct":33.3333,"resultsCollapsed":false},"version":0}'],
    ["collapse only keeps both fields", (s) => s.layout.getState().toggleResultsCollapsed(), "ostrel-layout",
      '{"state":{"editorHeightPct":45,"resultsCollapsed":true},"version":0}'],
    ["reset split", (s) => { s.layout.getState().setEditorHeightPct(60); s.layout.getState().resetEditorHeightPct(); }, "ostrel-layout",
      '{"state":{"editorHeightPct":45,"resultsCollapsed":false},"version":0}'],
    ["font up", (s) => s.font.getState().increase(), "ostrel-font-size", '{"state":{"fontSize":13},"version":0}'],
    ["font down", (s) => s.font.getState().decrease(), "ostrel-font-size", '{"state":{"fontSize":11},"version":0}'],
  ];

  it.each(cases)("%s", async (_name, act, key, expected) => {
    const stores = await freshStores();
    act(stores);
    expect(stored(key)).toBe(expected);
  });

  it.each([
    ["increase at 16", 16, "increase", 16],
    ["decrease at 10", 10, "decrease", 10],
  ] as const)("%s stays and still rewrites the record", async (_name, start, step, expected) => {
    localStorage.setItem("ostrel-font-size", JSON.stringify({ state: { fontSize: start }, version: 0 }));
    const { font } = await freshStores();
    localStorage.removeItem("ostrel-font-size");
    font.getState()[step]();
    expect(stored("ostrel-font-size")).toBe(`{"state":{"fontSize":${expected}},"version":0}`);
  });
});

describe("themes on the root element", () => {
  it("sets the attribute for Ocean and removes it for Dark", async () => {
    const { theme } = await freshStores();
    theme.getState().setTheme("blue");
    expect(rootTheme()).toBe("blue");
    theme.getState().setTheme("dark");
    expect(rootTheme()).toBeNull();
  });

  it.each([
    ["a stored theme", '{"state":{"theme":"rose"},"version":0}', "rose"],
    ["an unknown word as it stands", '{"state":{"theme":"purple"},"version":0}', "purple"],
    ["no version", '{"state":{"theme":"amber"}}', "amber"],
    ["a non-numeric version", '{"state":{"theme":"amber"},"version":"1"}', "amber"],
    ["an empty theme applies nothing", '{"state":{"theme":""},"version":0}', null],
    ["stored dark", '{"state":{"theme":"dark"},"version":0}', null],
  ])("restores %s before anything is drawn", async (_name, record, attribute) => {
    localStorage.setItem("ostrel-theme", record);
    await freshStores();
    expect(rootTheme()).toBe(attribute);
  });
});

describe("bad and foreign records", () => {
  it.each([
    ["not JSON", "ostrel-layout", "{oops"],
    ["JSON null", "ostrel-layout", "null"],
    ["a state that is a text", "ostrel-layout", '{"state":"abc","version":0}'],
    ["a state that is a list", "ostrel-font-size", '{"state":[1,2],"version":0}'],
  ])("%s keeps the defaults silently and the text untouched", async (_name, key, text) => {
    localStorage.setItem(key, text);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { layout, font } = await freshStores();
    expect(layout.getState()).toMatchObject({ editorHeightPct: 45, resultsCollapsed: false });
    expect(font.getState().fontSize).toBe(12);
    expect(stored(key)).toBe(text);
    expect(error).not.toHaveBeenCalled();
    expect(Object.keys(layout.getState())).not.toContain("0");
  });

  it("an unreadable theme record leaves the root alone", async () => {
    document.documentElement.setAttribute("data-theme", "emerald");
    localStorage.setItem("ostrel-theme", "{oops");
    const { theme } = await freshStores();
    expect(theme.getState().theme).toBe("dark");
    expect(rootTheme()).toBe("emerald");
  });

  it.each([
    ["ostrel-theme", '{"state":{"theme":"blue"},"version":1}'],
    ["ostrel-layout", '{"state":{"editorHeightPct":20,"resultsCollapsed":true},"version":1}'],
    ["ostrel-font-size", '{"state":{"fontSize":14},"version":2}'],
  ])("a foreign version of %s is ignored with an error line", async (key, text) => {
    localStorage.setItem(key, text);
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { theme, layout, font } = await freshStores();
    expect(theme.getState().theme).toBe("dark");
    expect(layout.getState()).toMatchObject({ editorHeightPct: 45, resultsCollapsed: false });
    expect(font.getState().fontSize).toBe(12);
    expect(rootTheme()).toBeNull();
    expect(error).toHaveBeenCalledTimes(1);
    expect(stored(key)).toBe(text);
  });

  it("uses out-of-range stored values unchanged until the next change", async () => {
    localStorage.setItem("ostrel-layout", '{"state":{"editorHeightPct":5},"version":0}');
    localStorage.setItem("ostrel-font-size", '{"state":{"fontSize":30},"version":0}');
    const { layout, font } = await freshStores();
    expect(layout.getState()).toMatchObject({ editorHeightPct: 5, resultsCollapsed: false });
    expect(font.getState().fontSize).toBe(30);
    font.getState().increase();
    expect(stored("ostrel-font-size")).toBe('{"state":{"fontSize":16},"version":0}');
  });

  it("ignores stored fields that are not the store's data", async () => {
    localStorage.setItem("ostrel-font-size", '{"state":{"fontSize":14,"increase":"x","extra":1},"version":0}');
    const { font } = await freshStores();
    expect(typeof font.getState().increase).toBe("function");
    font.getState().increase();
    expect(stored("ostrel-font-size")).toBe('{"state":{"fontSize":15},"version":0}');
  });
});

describe("without usable local storage", () => {
  it("keeps working in memory and warns on each change", async () => {
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { layout } = await freshStores();
    layout.getState().setEditorHeightPct(50);
    layout.getState().setResultsCollapsed(true);
    expect(layout.getState()).toMatchObject({ editorHeightPct: 50, resultsCollapsed: true });
    expect(warn).toHaveBeenCalledTimes(2);
  });
});
