// The grid's cell editors: the one open in a data cell, where Tab and
// Shift+Tab take it (along the rows the quick filter leaves and the columns
// shown, in the data rows and in the insert rows below them), and the editor
// a new insert row opens.
import { useEffect, useRef } from "react";
import { InlineCellInput } from "../editing/InlineCellInput";
import { nextEditorPlace, type GridPlace } from "../editing/cellTabbing";
import { emptyInsertCell, type DataCell } from "../editing/pendingEdits";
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

// A row added at the end (Add row, the toolbar's Insert) opens the editor
// on its first cell that takes a text, so typing goes there at once. Rows
// already listed when the grid opened, or taken off, open nothing.
function useCursorOnNewInsertRow(count: number, shown: ShownColumn[], editing: GridEditing) {
  const seen = useRef(count);
  useEffect(() => {
    const grew = count === seen.current + 1;
    seen.current = count;
    if (!grew) return;
    const first = shown.find((entry) => editing.writesColumn(entry.column.name) && emptyInsertCell(entry.column).text !== "auto");
    if (first) editing.openInsertCell(count - 1, first.column.name);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- acts on a change of the count only
  }, [count]);
}

// The data cell's open editor, to draw in its row, and the insert rows' Tab
// handler: past the last cell that takes an editor, the editor closes and
// the keys go back to the grid.
export function useCellEditors(editing: GridEditing, visible: number[], shown: ShownColumn[], insertRows: number, focusGrid: () => void) {
  useCursorOnNewInsertRow(insertRows, shown, editing);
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
  const inCellEditor = editing.inCell && (
    <InlineCellInput
      key={`${editing.inCell.row}:${editing.inCell.col}`}
      initialValue={editing.inCellText(editing.inCell)}
      placeholder={editing.inCellIsNull(editing.inCell) ? "NULL" : undefined}
      onSave={editing.saveInCell}
      onCancel={editing.cancelInCell}
      onTab={tabFromCell}
      onKeyClose={focusGrid}
    />
  );
  return { inCellEditor, tabFromInsertCell };
}
