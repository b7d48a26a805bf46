// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it } from "vitest";

// jsdom has no CSS.escape, which the editor's theme service calls on load.
(globalThis as { CSS?: { escape(value: string): string } }).CSS ??= {
  escape: (value) => value.replace(/[^\w-]/g, (char) => `\\${char}`),
};

// Nor a media query list, which the editor's theme service watches.
window.matchMedia ??= ((query: string) => ({
  matches: false,
  media: query,
  onchange: null,
  addEventListener: () => undefined,
  removeEventListener: () => undefined,
  addListener: () => undefined,
  removeListener: () => undefined,
  dispatchEvent: () => false,
})) as typeof window.matchMedia;

let monaco: typeof import("./monaco").monaco;
let replaceRange: typeof import("./providers").replaceRange;
beforeAll(async () => {
  ({ monaco } = await import("./monaco"));
  ({ replaceRange } = await import("./providers"));
  // The JSON language loads its mode on the first JSON model. Loaded here, it
  // is done before the tests end, never after the page has been torn down;
  // without diagnostics it asks for no worker, which jsdom cannot start.
  const { jsonDefaults } = await import("monaco-editor/languages/features/json/register.js");
  jsonDefaults.setModeConfiguration({ ...jsonDefaults.modeConfiguration, diagnostics: false });
  monaco.editor.createModel("{}", "json").dispose();
  // @ts-expect-error the mode module comes without its own type declarations
  await import("monaco-editor/languages/features/json/jsonMode.js");
}, 120_000);

afterAll(async () => {
  for (const model of monaco.editor.getModels()) model.dispose();
  await new Promise((resolve) => setTimeout(resolve, 0));
});

// The editor's own word rules of each language, on a real text model.
function modelOf(text: string, language: "json" | "sql") {
  return monaco.editor.createModel(text, language);
}

describe("the range a chosen entry replaces", () => {
  it.each([
    { name: 'the whole "$g" of an operator in JSON', text: '{"filter": {"total": {"$g', language: "json" as const, start: 24 },
    { name: "the word being typed in SQL", text: "SELECT * FROM cu", language: "sql" as const, start: 15 },
    { name: "nothing after a dot in SQL", text: "SELECT o.", language: "sql" as const, start: 10 },
    { name: "a word after a dollar in SQL, which keeps its dollar", text: "SELECT $ab", language: "sql" as const, start: 9 },
    { name: 'a "$" alone in JSON', text: '{"$', language: "json" as const, start: 3 },
  ])("$name", ({ text, language, start }) => {
    const model = modelOf(text, language);
    const end = text.length + 1;
    const range = replaceRange(model, new monaco.Position(1, end));
    expect(range).toEqual({ startLineNumber: 1, endLineNumber: 1, startColumn: start, endColumn: end });
    expect(model.getValueInRange(range)).toBe(text.slice(start - 1));
    model.dispose();
  });
});
