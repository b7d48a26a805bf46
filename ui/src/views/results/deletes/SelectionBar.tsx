// The bar over the grid that deletes the selected rows, after a question.
import { Trash2 } from "lucide-react";
import type { RowDeletes } from "./useRowDeletes";
import { askConfirm } from "../../common/askConfirm";
import { bulkDeleteQuestion, hiddenSelectedCount, hiddenSelectedText, selectedRowsText } from "./rowSelection";

// Above the table while at least one row is selected. `visible` holds the
// data rows the quick filter shows.
export function SelectionBar({ rowDeletes, visible }: { rowDeletes: RowDeletes; visible: number[] }) {
  const { selected, deleting } = rowDeletes;
  const count = selected.size;
  if (!rowDeletes.enabled || count === 0) return null;
  // A second press while the rows go would send their deletes again.
  const running = [...selected].some((position) => deleting.has(position));
  const hidden = hiddenSelectedCount(selected, visible);
  const deleteSelected = () => {
    if (hidden > 0 && !askConfirm(bulkDeleteQuestion(count, hidden))) return;
    rowDeletes.actions.deleteSelected();
  };
  return (
    <div data-testid="selection-bar" className="flex shrink-0 items-center gap-2 border-b border-[var(--t-accent)]/30 bg-[var(--t-accent)]/10 px-3 py-1 text-xs text-zinc-300">
      <span data-testid="selection-count">{selectedRowsText(count)}</span>
      {hidden > 0 && (
        <span data-testid="selection-hidden" className="text-amber-400">
          ({hiddenSelectedText(hidden)})
        </span>
      )}
      <span className="ml-auto flex items-center gap-1">
        <button type="button" onClick={rowDeletes.actions.clear} className="rounded px-2 py-0.5 hover:bg-zinc-700">
          Clear
        </button>
        <button
          type="button"
          onClick={deleteSelected}
          disabled={running}
          className="inline-flex items-center gap-1 rounded px-2 py-0.5 text-red-300 hover:bg-red-500/20 disabled:opacity-50"
        >
          <Trash2 className="h-3.5 w-3.5" />
          Delete
        </button>
      </span>
    </div>
  );
}
