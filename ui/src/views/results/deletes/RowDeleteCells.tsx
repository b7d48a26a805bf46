// The checkbox and delete cells an editable table adds to its header and rows.
import { Trash2 } from "lucide-react";
import { selectAllState, type SelectedRows } from "./rowSelection";
import { TriStateCheckbox } from "./TriStateCheckbox";
import type { RowDeleteActions } from "./useRowDeletes";

// The checkbox and delete columns of an editable table.

export interface RowDeleteColumns {
  selected: SelectedRows;
  actions: RowDeleteActions;
  // The positions of the data rows the quick filter lets through.
  visible: number[];
}

const headerCell = "sticky top-0 z-10 border-r border-b border-[var(--t-border)] bg-[var(--t-surface)] px-0 text-center font-normal";
const bodyCell = "border-r border-b border-[var(--t-border-subtle)] px-0 py-0 text-center";

export function SelectAllHeader({ columns }: { columns: RowDeleteColumns }) {
  const state = selectAllState(columns.selected, columns.visible);
  return (
    <th className={headerCell} data-select-all>
      <TriStateCheckbox
        checked={state.checked}
        indeterminate={state.indeterminate}
        onChange={() => columns.actions.toggleAll(columns.visible)}
        title="Select all rows"
      />
    </th>
  );
}

const swallowActivation = (event: React.KeyboardEvent) => {
  if (event.key === "Enter" || event.key === " ") event.preventDefault();
};

export const DeleteHeader = () => <th className={headerCell} />;

interface RowCellProps {
  position: number;
  actions: RowDeleteActions;
}

export function RowCheckCell({ position, actions, selected }: RowCellProps & { selected: boolean }) {
  return (
    <td className={bodyCell} data-row-check={position}>
      <TriStateCheckbox
        checked={selected}
        indeterminate={false}
        onChange={() => actions.toggle(position)}
        title={selected ? "Deselect row" : "Select row"}
        tabIndex={-1}
      />
    </td>
  );
}

// Shown while the pointer is over the row (the row is the hover group). The
// delete asks no question, so it takes a press of the pointer: the row's
// controls are out of the Tab order, and the keys that would activate the
// button anyway (Enter or Space while it has the focus) do nothing.
export function RowDeleteCell({ position, actions, deleting }: RowCellProps & { deleting: boolean }) {
  return (
    <td className={bodyCell} data-row-delete={position}>
      <button
        type="button"
        title="Delete row"
        aria-label="Delete row"
        tabIndex={-1}
        disabled={deleting}
        onClick={() => actions.deleteRow(position)}
        onKeyDown={swallowActivation}
        onKeyUp={swallowActivation}
        className="invisible rounded p-0.5 text-zinc-500 group-hover:visible hover:bg-red-500/20 hover:text-red-400 disabled:opacity-50"
      >
        <Trash2 className="h-3.5 w-3.5" />
      </button>
    </td>
  );
}
