// The grid's selected rows: data-row positions in the order they were added
// (a Set keeps it). Rows the quick filter hides keep their state.
import type { ContextMenuItem } from "../../common/ContextMenu";

export type SelectedRows = ReadonlySet<number>;

export const NO_SELECTED_ROWS: SelectedRows = new Set();

export function toggleRow(selected: SelectedRows, position: number): SelectedRows {
  const next = new Set(selected);
  if (!next.delete(position)) next.add(position);
  return next;
}

export function withoutRows(selected: SelectedRows, positions: number[]): SelectedRows {
  if (!positions.some((position) => selected.has(position))) return selected;
  const next = new Set(selected);
  for (const position of positions) next.delete(position);
  return next;
}

interface SelectAllState {
  checked: boolean;
  indeterminate: boolean;
}

// Over the visible rows only.
export function selectAllState(selected: SelectedRows, visible: number[]): SelectAllState {
  const count = visible.reduce((sum, position) => sum + (selected.has(position) ? 1 : 0), 0);
  const checked = visible.length > 0 && count === visible.length;
  return { checked, indeterminate: count > 0 && !checked };
}

// Deselects every visible row when all are selected, else selects every
// visible row; hidden rows keep their state.
export function toggleAllVisible(selected: SelectedRows, visible: number[]): SelectedRows {
  if (selectAllState(selected, visible).checked) return withoutRows(selected, visible);
  const next = new Set(selected);
  for (const position of visible) next.add(position);
  return next;
}

export const selectedRowsText = (count: number) => `${count} row${count === 1 ? "" : "s"} selected`;

// Selected rows the quick filter hides: they are deleted with the shown ones
// only after the user was told.
export function hiddenSelectedCount(selected: SelectedRows, visible: number[]): number {
  let shown = 0;
  for (const position of visible) if (selected.has(position)) shown += 1;
  return selected.size - shown;
}

export const hiddenSelectedText = (hidden: number) => `${hidden} hidden by the filter`;

export function bulkDeleteQuestion(count: number, hidden: number): string {
  const rows = `${count} selected row${count === 1 ? "" : "s"}`;
  const those = hidden === 1 ? "1 of them is" : `${hidden} of them are`;
  return `Delete ${rows}? ${count === hidden ? (count === 1 ? "It is" : "All of them are") : those} hidden by the quick filter.`;
}

interface RowMenuActions {
  toggle: () => void;
  deleteRow: () => void;
}

// The cell menu's last entries in an editable table, each after a separator.
export function rowMenuItems(rowSelected: boolean, actions: RowMenuActions): ContextMenuItem[] {
  return [
    { separator: true },
    { label: rowSelected ? "Deselect row" : "Select row", onSelect: actions.toggle },
    { separator: true },
    { label: "Delete row", onSelect: actions.deleteRow, danger: true },
  ];
}
