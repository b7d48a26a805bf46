// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import type { ColumnInfo, JsonValue, QueryResult } from "../../lib/bridge/types";
import { buttonByText, click, render, type Rendered } from "../../test/domTestKit";
import { replyRows } from "../../test/replyRows";
import { DocumentView } from "./DocumentView";

const HEX = "65a1b2c3d4e5f60718293a4b";
const ABSENT = { $undefined: true };
const cols = (...names: string[]): ColumnInfo[] => names.map((name) => ({ name, dataType: "", isNullable: true, isPrimaryKey: false }));

// jsdom lays nothing out; a window of 600 pixels lets the list draw its cards.
beforeAll(() => {
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({ width: 800, height: 600, top: 0, left: 0, right: 800, bottom: 600, x: 0, y: 0, toJSON: () => ({}) });
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(600);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(800);
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
});

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  vi.useRealTimers();
});

const show = async (columns: ColumnInfo[], rows: JsonValue[][], filter = "") => {
  const result: QueryResult = { columns, rows: replyRows(rows), affectedRows: 0, executionTimeMs: 0 };
  view = await render(
    <DocumentView
      result={result}
      filter={filter}
      canEdit={false}
      canDelete={false}
      canInsert={false}
      deletingRows={new Set()}
      error={null}
      onDismissError={() => undefined}
      onDeleteRow={() => undefined}
      onEditDocument={() => undefined}
      onInsertDocument={() => undefined}
    />,
  );
};
const card = (rowIndex: number) => document.querySelector<HTMLElement>(`[data-document="${rowIndex}"]`);
const byTitle = (root: ParentNode, title: string) => root.querySelector<HTMLElement>(`[title="${title}"]`);
const count = () => document.querySelector('[data-testid="document-count"]')?.textContent;

describe("DocumentView", () => {
  it("draws typed values, leaves absent fields out, and folds below the second level", async () => {
    await show(cols("_id", "tags", "nested", "gone"), [[{ $oid: HEX }, [], { a: { b: { c: 1 } } }, ABSENT]]);
    const first = card(0)!;
    expect(first.textContent).toContain(`ObjectId("${HEX}")`);
    expect(first.textContent).toContain("3 fields");
    expect(first.querySelector('[data-field="gone"]')).toBeNull();
    expect(byTitle(first, "Copy _id")?.textContent).toBe(HEX);
    // nested (depth 0) and a (depth 1) are open; b (depth 2) is folded and carries its JSON invisibly.
    expect(first.querySelector("[data-hidden-text]")?.textContent).toBe('{"c":1}');
    await click(byTitle(first, "Document · 1 field")?.closest("div")?.querySelector('[aria-expanded="false"]'));
    expect(first.textContent).toContain('"c": 1');
  });

  it("cuts a long string and reveals more array items in steps", async () => {
    const items = Array.from({ length: 300 }, (_, index) => index);
    await show(cols("s", "list"), [["x".repeat(281), items]]);
    expect(buttonByText("+1 chars")).toBeDefined();
    await click(buttonByText("+1 chars"));
    expect(buttonByText("show less")).toBeDefined();
    const more = () => [...document.querySelectorAll("button")].find((button) => button.textContent?.startsWith("show more"));
    expect(more()?.textContent).toBe("show more · 250 remaining");
    await click(more());
    await click(more());
    expect(more()).toBeUndefined();
    expect(card(0)!.textContent).toContain("299: 299");
  });

  it("highlights matches as text and counts the shown documents against the page", async () => {
    await show(cols("name"), [["<b>Alice</b>"], ["bob"], ["ALICE"]], "  alice ");
    expect(count()).toBe("2 documents · filtered from 3");
    expect([...document.querySelectorAll("mark")].map((mark) => mark.textContent)).toEqual(["Alice", "ALICE"]);
    expect(document.querySelector("b")).toBeNull();
    expect(card(1)).toBeNull();
  });

  it("tells how many documents a filter that matches nothing hides", async () => {
    await show(cols("name"), [["a"], ["b"]], "zzz");
    expect(document.body.textContent).toContain("No documents match the filter.");
    expect(document.body.textContent).toContain("2 documents hidden");
  });

  it("collapse all folds every card, and an opened card shows its values folded", async () => {
    await show(cols("doc"), [[{ a: 1 }], [{ b: 2 }]]);
    await click(byTitle(document, "Collapse all documents"));
    expect(card(0)!.textContent).not.toContain('"doc"');
    await click(byTitle(card(0)!, "Expand document"));
    expect(card(0)!.textContent).toContain("{1}");
    await click(byTitle(document, "Expand all fields"));
    expect(card(1)!.textContent).toContain('"b": 2');
  });

  it.each([
    [true, "Copied"],
    [false, "Copy"],
  ])("copy of a document reads Copied only when the clipboard took it (write ok: %s)", async (succeeds, label) => {
    const writeText = vi.fn(() => (succeeds ? Promise.resolve() : Promise.reject(new Error("refused"))));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    document.execCommand = vi.fn(() => false);
    await show(cols("_id", "gone", "n"), [[7, ABSENT, "x"]]);
    await click(byTitle(card(0)!, "Copy document as JSON"));
    await act(async () => undefined);
    expect(writeText).toHaveBeenCalledWith('{\n  "_id": 7,\n  "n": "x"\n}');
    expect(byTitle(card(0)!, "Copy document as JSON")?.textContent).toBe(label);
  });
});

describe("DocumentView's write buttons", () => {
  const result: QueryResult = { columns: cols("_id", "name"), rows: replyRows([[1, "Ada"], [2, "Grace"]]), affectedRows: 0, executionTimeMs: 0 };
  const showWith = async (allowed: boolean, onEditDocument = vi.fn(), onInsertDocument = vi.fn()) => {
    view = await render(
      <DocumentView result={result} filter="grace" canEdit={allowed} canDelete={false} canInsert={allowed} deletingRows={new Set()}
        error={null} onDismissError={() => undefined} onDeleteRow={() => undefined} onEditDocument={onEditDocument} onInsertDocument={onInsertDocument} />,
    );
    return { onEditDocument, onInsertDocument };
  };

  it("Edit names the card's row in the result, not its place in the filtered list; Insert Document asks for a new one", async () => {
    const { onEditDocument, onInsertDocument } = await showWith(true);
    await click(byTitle(card(1)!, "Edit document"));
    expect(onEditDocument).toHaveBeenCalledWith(1);
    await click(byTitle(document, "Insert a new document into this collection"));
    expect(onInsertDocument).toHaveBeenCalledTimes(1);
  });

  it("offers neither when the grid allows no writes", async () => {
    await showWith(false);
    expect(byTitle(card(1)!, "Edit document")).toBeNull();
    expect(byTitle(document, "Insert a new document into this collection")).toBeNull();
  });
});
