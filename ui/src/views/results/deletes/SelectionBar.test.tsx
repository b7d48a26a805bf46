// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { buttonByText, click, render, type Rendered } from "../../../test/domTestKit";
import { bulkDeleteQuestion } from "./rowSelection";
import { SelectionBar } from "./SelectionBar";
import type { RowDeletes } from "./useRowDeletes";

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

function rowDeletes(selected: number[]) {
  const deleteSelected = vi.fn();
  const deletes: RowDeletes = {
    enabled: true,
    selected: new Set(selected),
    deleting: new Set(),
    actions: { toggle: vi.fn(), toggleAll: vi.fn(), clear: vi.fn(), deleteRow: vi.fn(), deleteSelected },
  };
  return { deletes, deleteSelected };
}

describe("the selection bar's Delete", () => {
  it("deletes the shown selected rows without a question", async () => {
    const confirm = vi.spyOn(window, "confirm");
    const { deletes, deleteSelected } = rowDeletes([0, 1]);
    view = await render(<SelectionBar rowDeletes={deletes} visible={[0, 1, 2]} />);
    expect(view.container.querySelector("[data-testid=selection-hidden]")).toBeNull();
    await click(buttonByText("Delete"));
    expect(confirm).not.toHaveBeenCalled();
    expect(deleteSelected).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["declined: nothing is deleted", false, 0],
    ["accepted: the selected rows go", true, 1],
  ])("asks first, naming the rows the quick filter hides; %s", async (_name, answer, deletes) => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(answer);
    const { deletes: rows, deleteSelected } = rowDeletes([0, 1]);
    // Only row 33 shows, unselected.
    view = await render(<SelectionBar rowDeletes={rows} visible={[32]} />);
    expect(view.container.querySelector("[data-testid=selection-hidden]")?.textContent).toBe("(2 hidden by the filter)");
    await click(buttonByText("Delete"));
    expect(confirm).toHaveBeenCalledWith("Delete 2 selected rows? All of them are hidden by the quick filter.");
    expect(deleteSelected).toHaveBeenCalledTimes(deletes);
  });

  it.each([
    [1, 1, "Delete 1 selected row? It is hidden by the quick filter."],
    [3, 1, "Delete 3 selected rows? 1 of them is hidden by the quick filter."],
    [5, 2, "Delete 5 selected rows? 2 of them are hidden by the quick filter."],
  ])("%i selected, %i hidden: %s", (count, hidden, text) => {
    expect(bulkDeleteQuestion(count, hidden)).toBe(text);
  });
});
