// The grid's cell selection: a rectangle from the anchor to the active cell,
// and cells toggled in or out with Ctrl beside it. Rows are visible-row
// positions (after the quick filter), columns are column positions.

interface Cell {
  row: number;
  col: number;
}

export interface Selection {
  anchor: Cell | null;
  active: Cell | null;
  toggled: ReadonlySet<string>;
}

interface Modifiers {
  shift: boolean;
  ctrl: boolean;
}

// The extent of what can be selected: visible rows and columns.
export interface Bounds {
  rows: number;
  cols: number;
}

export type Direction = "up" | "down" | "left" | "right";

export type SelectionAction =
  | { type: "press"; cell: Cell; modifiers: Modifiers }
  | { type: "drag"; cell: Cell }
  | { type: "column"; col: number; shift: boolean; bounds: Bounds }
  | { type: "row"; row: number; shift: boolean; bounds: Bounds }
  | { type: "selectAll"; bounds: Bounds }
  | { type: "move"; direction: Direction; shift: boolean; bounds: Bounds }
  | { type: "only"; cell: Cell }
  | { type: "clear" };

const NO_CELLS: ReadonlySet<string> = new Set();

export const EMPTY_SELECTION: Selection = { anchor: null, active: null, toggled: NO_CELLS };

const cellId = (row: number, col: number) => `${row}:${col}`;

function parseCellId(id: string): Cell {
  const [row, col] = id.split(":").map(Number);
  return { row, col };
}

interface Rect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

function selectionRect(selection: Selection): Rect | null {
  const { anchor, active } = selection;
  if (!anchor || !active) return null;
  return {
    top: Math.min(anchor.row, active.row),
    bottom: Math.max(anchor.row, active.row),
    left: Math.min(anchor.col, active.col),
    right: Math.max(anchor.col, active.col),
  };
}

const inRect = (rect: Rect | null, row: number, col: number) =>
  rect !== null && row >= rect.top && row <= rect.bottom && col >= rect.left && col <= rect.right;

export function isCellSelected(selection: Selection, row: number, col: number): boolean {
  return inRect(selectionRect(selection), row, col) || selection.toggled.has(cellId(row, col));
}

export const hasSelection = (selection: Selection) => selectionRect(selection) !== null || selection.toggled.size > 0;

// The rectangle's cells plus the toggled ones (a toggled cell inside the
// rectangle counts twice, as the menu's count does).
export function selectedCellCount(selection: Selection): number {
  const rect = selectionRect(selection);
  const inside = rect ? (rect.bottom - rect.top + 1) * (rect.right - rect.left + 1) : 0;
  return inside + selection.toggled.size;
}

// Every selected cell, the rectangle's row by row first, then the toggled
// ones; each once.
export function selectedCells(selection: Selection): Cell[] {
  const cells: Cell[] = [];
  const seen = new Set<string>();
  const rect = selectionRect(selection);
  if (rect) {
    for (let row = rect.top; row <= rect.bottom; row++) {
      for (let col = rect.left; col <= rect.right; col++) {
        seen.add(cellId(row, col));
        cells.push({ row, col });
      }
    }
  }
  for (const id of selection.toggled) if (!seen.has(id)) cells.push(parseCellId(id));
  return cells;
}

// The box around the rectangle and the toggled cells.
export function boundingBox(selection: Selection): Rect | null {
  let box = selectionRect(selection);
  for (const id of selection.toggled) {
    const { row, col } = parseCellId(id);
    box = box
      ? {
          top: Math.min(box.top, row),
          bottom: Math.max(box.bottom, row),
          left: Math.min(box.left, col),
          right: Math.max(box.right, col),
        }
      : { top: row, bottom: row, left: col, right: col };
  }
  return box;
}

const single = (cell: Cell): Selection => ({ anchor: cell, active: cell, toggled: NO_CELLS });

// Ctrl+press: the selection becomes toggled cells only, then the pressed
// cell changes sides.
function toggle(selection: Selection, cell: Cell): Selection {
  const rect = selectionRect(selection);
  const toggled = new Set(selection.toggled);
  if (rect) {
    for (let row = rect.top; row <= rect.bottom; row++) {
      for (let col = rect.left; col <= rect.right; col++) toggled.add(cellId(row, col));
    }
  }
  const id = cellId(cell.row, cell.col);
  if (inRect(rect, cell.row, cell.col)) {
    toggled.delete(id);
    return { anchor: cell, active: cell, toggled };
  }
  if (toggled.has(id)) {
    toggled.delete(id);
    return { anchor: null, active: null, toggled };
  }
  return { anchor: cell, active: cell, toggled };
}

const clamp = (value: number, last: number) => Math.max(0, Math.min(last, value));

function move(selection: Selection, direction: Direction, shift: boolean, bounds: Bounds): Selection {
  const { active } = selection;
  if (!active || bounds.rows === 0 || bounds.cols === 0) return selection;
  const step = { up: [-1, 0], down: [1, 0], left: [0, -1], right: [0, 1] }[direction];
  const next = { row: clamp(active.row + step[0], bounds.rows - 1), col: clamp(active.col + step[1], bounds.cols - 1) };
  return shift ? { ...selection, active: next } : single(next);
}

export function selectionReducer(selection: Selection, action: SelectionAction): Selection {
  switch (action.type) {
    case "press": {
      const { shift, ctrl } = action.modifiers;
      if (shift && selection.anchor) return { ...selection, active: action.cell };
      if (ctrl) return toggle(selection, action.cell);
      return single(action.cell);
    }
    case "drag":
      return { ...selection, active: action.cell };
    case "column": {
      const { rows } = action.bounds;
      if (rows === 0) return selection;
      if (action.shift && selection.anchor) return { ...selection, active: { row: rows - 1, col: action.col } };
      return { anchor: { row: 0, col: action.col }, active: { row: rows - 1, col: action.col }, toggled: NO_CELLS };
    }
    case "row": {
      const { cols } = action.bounds;
      if (cols === 0) return selection;
      if (action.shift && selection.anchor) return { ...selection, active: { row: action.row, col: cols - 1 } };
      return { anchor: { row: action.row, col: 0 }, active: { row: action.row, col: cols - 1 }, toggled: NO_CELLS };
    }
    case "selectAll": {
      const { rows, cols } = action.bounds;
      if (rows === 0 || cols === 0) return selection;
      return { anchor: { row: 0, col: 0 }, active: { row: rows - 1, col: cols - 1 }, toggled: NO_CELLS };
    }
    case "move":
      return move(selection, action.direction, action.shift, action.bounds);
    case "only":
      return single(action.cell);
    case "clear":
      return EMPTY_SELECTION;
  }
}
