// Where Tab and Shift+Tab take a cell's editor in the grid drawn: along the
// rows the quick filter leaves and the columns shown, in the data rows and
// in the insert rows below them.
import { nextEditorPlace, type GridPlace } from "../editing/cellTabbing";
import type { DataCell } from "../editing/pendingEdits";
import type { GridEditing } from "../editing/useGridEditing";
import type { ShownColumn } from "./gridLayout";

// The data cell after (or before) `from` in the order drawn that takes the
// in-cell editor, or null.
function nextDataCell(from: DataCell, backwards: boolean, visible: number[], shown: ShownColumn[], takes: (cell: DataCell) => boolean): DataCell | null {
  const at = { row: visible.indexOf(from.row), col: shown.findIndex((entry) => entry.position === from.col) };
  if (at.row < 0 || at.col < 0) return null;
  const cellAt = (place: GridPlace) => ({ row: visible[place.row], col: shown[place.col].position });
  const next = nextEditorPlace(visible.length, shown.length, at, backwards, (place) => takes(cellAt(place)));
  return next && cellAt(next);
}

// The same along the insert rows, whose cells are named by column.
function nextInsertCell(
  from: { index: number; column: string },
  backwards: boolean,
  rows: number,
  shown: ShownColumn[],
  writes: (column: string) => boolean,
): { index: number; column: string } | null {
  const at = { row: from.index, col: shown.findIndex((entry) => entry.column.name === from.column) };
  if (at.col < 0) return null;
  const next = nextEditorPlace(rows, shown.length, at, backwards, (place) => writes(shown[place.col].column.name));
  return next && { index: next.row, column: shown[next.col].column.name };
}

// The editors' Tab handlers: past the last cell that takes an editor, the
// editor closes and the keys go back to the grid.
export function editorTabbing(editing: GridEditing, visible: number[], shown: ShownColumn[], insertRows: number, focusGrid: () => void) {
  const tabFromCell = (text: string, backwards: boolean, edited: boolean) => {
    const next = editing.inCell && nextDataCell(editing.inCell, backwards, visible, shown, editing.takesInCell);
    editing.moveInCell(text, next, edited);
    if (!next) focusGrid();
  };
  const tabFromInsertCell = (text: string, backwards: boolean) => {
    const next = editing.insertCell && nextInsertCell(editing.insertCell, backwards, insertRows, shown, editing.writesColumn);
    editing.moveInsertCell(text, next);
    if (!next) focusGrid();
  };
  return { tabFromCell, tabFromInsertCell };
}
