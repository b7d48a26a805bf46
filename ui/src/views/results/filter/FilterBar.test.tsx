// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ColumnInfo, FilterCondition } from "../../../lib/bridge/types";
import type { FilterRow } from "../../../stores/tabStore";
import { buttonByText, click, render, type, type Rendered } from "../../../test/domTestKit";
import { FilterBar } from "./FilterBar";

const columns: ColumnInfo[] = ["id", "name"].map((name) => ({ name, dataType: "text", isNullable: true, isPrimaryKey: false }));
const row = (id: string, patch: Partial<FilterRow> = {}): FilterRow => ({ id, logic: "AND", column: "id", operator: "eq", value: "", ...patch });

let view: Rendered | null = null;
let rows: FilterRow[] = [];
const onChange = vi.fn((next: FilterRow[]) => void (rows = next));
const onApply = vi.fn((_: FilterCondition[]) => undefined);
const onClear = vi.fn();

// Re-renders with whatever the last change stored, as the tab store would.
const show = async (initial: FilterRow[]) => {
  rows = initial;
  view?.unmount();
  view = await render(<FilterBar columns={columns} rows={rows} onChange={onChange} onApply={onApply} onClear={onClear} />);
};
const again = () => show(rows);
const lines = () => [...document.querySelectorAll("[data-filter-row]")];

beforeEach(() => vi.clearAllMocks());
afterEach(() => {
  view?.unmount();
  view = null;
});

describe("FilterBar", () => {
  it("with no rows: the empty line, Apply disabled, add one makes a row", async () => {
    await show([]);
    expect(document.body.textContent).toContain("No filters yet —");
    expect(buttonByText("Apply")?.disabled).toBe(true);
    expect(buttonByText("Clear all")).toBeUndefined();
    await click(buttonByText("add one"));
    expect(rows).toHaveLength(1);
    expect(rows[0]).toMatchObject({ logic: "AND", column: "id", operator: "eq", value: "" });
  });

  it("shows WHERE first, the logic after, the count, and flips AND to OR", async () => {
    await show([row("a"), row("b")]);
    expect(document.body.textContent).toContain("2 conditions");
    expect(lines()[0].textContent).toContain("WHERE");
    await click(lines()[1].querySelector("[data-logic]"));
    expect(rows[1].logic).toBe("OR");
    await again();
    await click(buttonByText("Apply"));
    expect(onApply).toHaveBeenCalledWith([
      { logic: "AND", column: "id", operator: "eq", value: "" },
      { logic: "OR", column: "id", operator: "eq", value: "" },
    ]);
  });

  it("an operator without a value shows no box, and choosing one empties the value", async () => {
    await show([row("a", { value: "42" })]);
    await type(document.querySelector('[name="filter-operator"]'), "is_null");
    expect(rows[0]).toMatchObject({ operator: "is_null", value: "" });
    await again();
    expect(document.querySelector('[name="filter-value"]')).toBeNull();
    expect(document.body.textContent).toContain("no value required");
  });

  it("Enter in a value box applies, even with other rows incomplete", async () => {
    await show([row("a", { value: "7" }), row("b", { column: "" })]);
    const box = document.querySelector('[name="filter-value"]')!;
    await act(async () => {
      box.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(onApply).toHaveBeenCalledWith([{ logic: "AND", column: "id", operator: "eq", value: "7" }]);
  });

  it("removing the only row clears the applied conditions; removing one of two does not", async () => {
    await show([row("a"), row("b", { logic: "OR" })]);
    await click(lines()[0].querySelector('[title="Remove filter"]'));
    expect(rows).toEqual([row("b", { logic: "OR" })]);
    expect(onClear).not.toHaveBeenCalled();
    await again();
    expect(lines()[0].textContent).toContain("WHERE");
    await click(lines()[0].querySelector('[title="Remove filter"]'));
    expect(rows).toEqual([]);
    expect(onClear).toHaveBeenCalledTimes(1);
  });

  it("Clear all empties the rows and clears", async () => {
    await show([row("a"), row("b")]);
    await click(buttonByText("Clear all"));
    expect(onChange).toHaveBeenLastCalledWith([]);
    expect(onClear).toHaveBeenCalledTimes(1);
  });
});
