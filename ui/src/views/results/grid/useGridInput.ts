// What presses, double-clicks, context clicks and keys on the grid do: they
// move the selection, open a cell or document for editing, or open a menu at
// the pointer. Bodies hand the events of all their cells to one listener,
// which finds the cell from the element's data attributes.
import type { ResultRows } from "../../../lib/bridge/resultRows";
import { copyText } from "../../common/clipboard";
import type { DataCell } from "../editing/pendingEdits";
import type { useGridEditing } from "../editing/useGridEditing";
import { selectionAsTsv } from "./copyFormats";
import { drawnCellOf, type ShownColumn } from "./gridLayout";
import { hasSelection, isCellSelected, type Bounds, type Direction, type Selection, type SelectionAction } from "./selection";

export type OpenMenu =
  | { kind: "cell"; x: number; y: number; dataRow: number; col: number | null; visibleRow: number }
  | { kind: "header"; x: number; y: number; key: string; position: number };

const ARROWS: Record<string, Direction> = { ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right" };

interface GridInputContext {
  rows: ResultRows;
  // Positions in `rows` of the rows the quick filter lets through, in order.
  visible: number[];
  bounds: Bounds;
  selection: Selection;
  dispatch: (action: SelectionAction) => void;
  editing: ReturnType<typeof useGridEditing>;
  tableTab: boolean;
  editableTable: boolean;
  isMongo: boolean;
  focusGrid: () => void;
  startDrag: () => void;
  setMenu: (menu: OpenMenu) => void;
  onOpenDocument: (rowIndex: number) => void;
}

export function useGridInput(context: GridInputContext) {
  const { rows, visible, bounds, selection, dispatch, editing, tableTab, isMongo, focusGrid, startDrag, setMenu, onOpenDocument } = context;

  const isEditedInPlace = (visibleRow: number, col: number) =>
    editing.inCell !== null && editing.inCell.row === visible[visibleRow] && editing.inCell.col === col;

  const onCellPress = (event: React.MouseEvent, row: number, col: number) => {
    if (event.button !== 0 || event.detail > 1 || isEditedInPlace(row, col)) return;
    if (!event.shiftKey) event.preventDefault();
    focusGrid();
    const modifiers = { shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey };
    dispatch({ type: "press", cell: { row, col }, modifiers });
    if (!(modifiers.shift && selection.anchor) && !modifiers.ctrl) startDrag();
  };

  const onBodyPress = (event: React.MouseEvent) => {
    const target = event.target as HTMLElement;
    const head = target.closest<HTMLElement>("td[data-row-head]");
    if (head && event.button === 0) {
      event.preventDefault();
      focusGrid();
      dispatch({ type: "row", row: Number(head.dataset.rowHead), shift: event.shiftKey, bounds });
      return;
    }
    const cell = drawnCellOf(target);
    if (cell) onCellPress(event, cell.row, cell.col);
  };

  // Double-click edits in a table tab: a MongoDB row opens its document, any
  // other row with key values its cell in place.
  const onBodyDoubleClick = (event: React.MouseEvent) => {
    const cell = drawnCellOf(event.target as HTMLElement);
    if (!cell || !tableTab || event.button !== 0) return;
    const target: DataCell = { row: visible[cell.row], col: cell.col };
    if (isMongo) onOpenDocument(target.row);
    else editing.openInCell(target);
  };

  const onBodyMenu = (event: React.MouseEvent) => {
    const target = event.target as HTMLElement;
    const rowElement = target.closest<HTMLElement>("tr[data-index]");
    if (!rowElement) return;
    event.preventDefault();
    const visibleRow = Number(rowElement.dataset.index);
    const cell = target.closest<HTMLElement>("td[data-col]");
    const col = cell ? Number(cell.dataset.col) : null;
    if (col !== null && !isCellSelected(selection, visibleRow, col)) dispatch({ type: "only", cell: { row: visibleRow, col } });
    setMenu({ kind: "cell", x: event.clientX, y: event.clientY, dataRow: visible[visibleRow], col, visibleRow });
  };

  const onSelectColumn = (event: React.MouseEvent, position: number) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    focusGrid();
    dispatch({ type: "column", col: position, shift: event.shiftKey, bounds });
  };

  const onHeaderMenu = (event: React.MouseEvent, entry: ShownColumn) => {
    event.preventDefault();
    setMenu({ kind: "header", x: event.clientX, y: event.clientY, key: entry.key, position: entry.position });
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (editing.inCell) return;
    const command = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    if (command && key === "c" && hasSelection(selection)) {
      event.preventDefault();
      void copyText(selectionAsTsv(selection, visible, rows));
    } else if (command && key === "a") {
      if (bounds.rows === 0 || bounds.cols === 0) return;
      event.preventDefault();
      dispatch({ type: "selectAll", bounds });
    } else if (event.key === "Escape" && hasSelection(selection)) {
      dispatch({ type: "clear" });
    } else if (ARROWS[event.key] && selection.active) {
      event.preventDefault();
      dispatch({ type: "move", direction: ARROWS[event.key], shift: event.shiftKey, bounds });
    }
  };

  return { onBodyPress, onBodyDoubleClick, onBodyMenu, onSelectColumn, onHeaderMenu, onKeyDown };
}
