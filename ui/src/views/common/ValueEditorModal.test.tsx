// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { parseJson } from "../../lib/bridge/exactJson";
import type { JsonValue } from "../../lib/bridge/types";
import { buttonByText, click, render, textWrites, type, type Rendered } from "../../test/domTestKit";
import { textCounter, ValueEditorModal } from "./ValueEditorModal";

let view: Rendered | null = null;
const onSave = vi.fn();
const onClose = vi.fn();

beforeEach(() => vi.clearAllMocks());
afterEach(() => {
  view?.unmount();
  view = null;
});

const open = async (value: JsonValue | undefined, { readOnly = false, requireJson = false, freshText = false } = {}) => {
  view = await render(
    <ValueEditorModal
      value={value}
      colName="body"
      colType="jsonb"
      tableName="events"
      readOnly={readOnly}
      requireJson={requireJson}
      freshText={freshText}
      onSave={onSave}
      onClose={onClose}
    />,
  );
};
const area = () => document.querySelector("textarea")!;
const saveButton = () => buttonByText("Salvar");
const key = async (init: KeyboardEventInit) => {
  await act(async () => {
    area().dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
  });
};
const footerText = () => document.querySelector('[data-testid="value-editor"]')!.textContent!;

describe("ValueEditorModal opening", () => {
  const cases: [string, JsonValue, string, boolean][] = [
    ["a compact JSON text opens pretty-printed, savable", '{"a":1}', '{\n  "a": 1\n}', true],
    ["a plain text opens as it is, not savable", "hello", "hello", false],
    ["an empty object over three lines opens as {}", "{\n\n}", "{}", true],
    ["an object value keeps a big integer's digits", parseJson('{"id":18446744073709551615}') as JsonValue,
      '{\n  "id": 18446744073709551615\n}', true],
  ];
  it.each(cases)("%s", async (_, value, shown, enabled) => {
    await open(value);
    expect(area().value).toBe(shown);
    expect(saveButton()!.disabled).toBe(!enabled);
  });

  it("a null value shows NULL on an empty area until the first change", async () => {
    await open(null);
    expect(area().value).toBe("");
    expect(document.querySelector('[data-testid="value-editor"] .italic')?.textContent).toBe("NULL");
    await type(area(), "x");
    expect(document.querySelector('[data-testid="value-editor"] .italic')).toBeNull();
  });

  // In a column that holds text the empty text is stored as a text.
  it("says what an empty area stores: NULL, or the empty text in a column of text", async () => {
    await open("a");
    expect(area().placeholder).toBe("Valor vazio (NULL)…");
    view?.unmount();
    view = await render(<ValueEditorModal value="a" colName="name" readOnly={false} requireJson={false} emptyIsText onSave={onSave} onClose={onClose} />);
    expect(area().placeholder).toBe("Texto vazio…");
  });

  it("read-only: no Salvar, Fechar closes, Ctrl+Enter saves nothing", async () => {
    await open("text", { readOnly: true });
    expect(saveButton()).toBeUndefined();
    expect(footerText()).toContain("Sem chave primária — somente leitura");
    await key({ key: "Enter", ctrlKey: true });
    expect(onSave).not.toHaveBeenCalled();
    await click(buttonByText("Fechar"));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("requireJson blocks a text that is not JSON until it parses", async () => {
    await open('{"a":1}', { requireJson: true });
    await type(area(), '{"a":');
    expect(footerText()).toContain("Invalid JSON — fix the syntax to save");
    expect(saveButton()!.disabled).toBe(true);
    await type(area(), "[1]");
    expect(saveButton()!.disabled).toBe(false);
  });
});

describe("ValueEditorModal never rewrites a value the user did not edit", () => {
  const cases: [string, JsonValue, (() => Promise<void>)][] = [
    ["Salvar on a JSON text only laid out for reading", '{"a":1}', async () => click(saveButton())],
    ["Ctrl+Enter on an unchanged text", "hello", async () => key({ key: "Enter", ctrlKey: true })],
    ["Cancelar", '{"a":1}', async () => click(buttonByText("Cancelar"))],
    ["Escape", "hello", async () => key({ key: "Escape" })],
    ["typing back the same text", "hello", async () => {
      await type(area(), "hello!");
      await type(area(), "hello");
      await click(saveButton());
    }],
  ];
  it.each(cases)("%s sends nothing and closes", async (_, value, act) => {
    await open(value);
    await act();
    expect(onSave).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  // The bulk editor's empty text means NULL for every cell; a new document's
  // "{}" is a document to insert.
  it.each([
    ["Ctrl+Enter on the bulk editor's empty text", "", "", async () => key({ key: "Enter", ctrlKey: true })],
    ["Salvar on a new document's empty object", "{\n  \n}", "{}", async () => click(saveButton())],
  ])("a fresh text is handed over unchanged: %s", async (_, value, handed, act) => {
    await open(value, { freshText: true, requireJson: value !== "" });
    await act();
    expect(onSave).toHaveBeenCalledWith(handed);
  });

  it("an edited text is handed over, then the dialog closes", async () => {
    await open('{"a":1}');
    await type(area(), '{"a":2}');
    await key({ key: "Enter", metaKey: true });
    expect(onSave).toHaveBeenCalledWith('{"a":2}');
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("Minify is an edit and keeps big integers", async () => {
    await open('{ "id": 18446744073709551615 }');
    await click(buttonByText("Minify"));
    await click(saveButton());
    expect(onSave).toHaveBeenCalledWith('{"id":18446744073709551615}');
  });
});

describe("ValueEditorModal reopened on a text kept from a failed save", () => {
  it("shows it as typed with the reason, and Salvar hands it over untouched", async () => {
    const kept = '{"_id": 1,  "n": 18446744073709551615}';
    view = await render(
      <ValueEditorModal value={kept} colName="people" colType="MongoDB Document" readOnly={false} requireJson startsEdited
        error="Save failed: Database error: timed out" onSave={onSave} onClose={onClose} />,
    );
    expect(document.querySelector('[data-testid="value-editor-error"]')?.textContent).toBe("Save failed: Database error: timed out");
    expect(area().value).toBe(kept);
    await click(saveButton());
    expect(onSave).toHaveBeenCalledWith(kept);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("the counter", () => {
  const cases: [string, string, string][] = [
    ["the empty text", "", "0 chars"],
    ["one line", "one line", "8 chars"],
    ["three lines", "a\nb\nc", "5 chars · 3 lines"],
    ["digit grouping", "x".repeat(1234), "1,234 chars"],
  ];
  it.each(cases)("%s", (_, text, expected) => expect(textCounter(text, "en-US")).toBe(expected));
});

// A key rewrote the whole text into the field: a long text took a tenth of
// a second a key more than a bare text area.
it("writes nothing into the field for a key, and hands the typed text over", async () => {
  const long = "lorem ipsum ".repeat(10_000);
  await open(long);
  const writes = textWrites(area());
  await type(area(), long + "x");
  expect(writes.filter((length) => length > 0)).toEqual([]);
  expect(document.querySelector('[data-testid="value-editor-counter"]')?.textContent).toBe(`${(long.length + 1).toLocaleString()} chars`);
  await click(saveButton());
  expect(onSave).toHaveBeenCalledExactlyOnceWith(long + "x");
});
