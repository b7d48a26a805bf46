// Column widths of the results grid: defaults, dragging, fitting to the
// content, and the widening of the last column to the container.
import type { ColumnInfo, JsonValue } from "../../../lib/bridge/types";
import { isAbsentMarker, valueToText } from "../../../lib/cells/valueText";

const DEFAULT_COLUMN_WIDTH = 150;
const MIN_DRAG_WIDTH = 60;
const FIT_MIN_WIDTH = 80;
const FIT_MAX_WIDTH = 500;
const FIT_PADDING = 28;
const FIT_CHAR_FACTOR = 0.62;
const ROW_NUMBER_WIDTH = 40;
export const CHECKBOX_WIDTH = 36;
export const DELETE_WIDTH = 32;
export const ROW_OVERSCAN = 12;

export const estimatedRowHeight = (fontSize: number) => fontSize + 14;

// The row-number column holds the largest number in full: its digits at the
// fit factor's width each, with the cell's padding and border.
const ROW_NUMBER_PADDING = 10;
export function rowNumberWidth(rowCount: number, fontSize: number): number {
  const digits = String(Math.max(1, rowCount)).length;
  return Math.max(ROW_NUMBER_WIDTH, Math.ceil(digits * fontSize * FIT_CHAR_FACTOR + ROW_NUMBER_PADDING));
}

// Position and name together: two columns of one name keep their own width.
export const columnKey = (index: number, name: string) => `${index}:${name}`;

export type WidthMap = Record<string, number>;
export type HiddenMap = Record<string, boolean>;

export const dragWidth = (startWidth: number, travel: number) => Math.max(MIN_DRAG_WIDTH, startWidth + travel);

function headerLength(column: ColumnInfo): number {
  return column.name.length + column.dataType.length + (column.isPrimaryKey ? 5 : 0) + 3;
}

function cellLength(cell: JsonValue | undefined): number {
  if (cell === null || cell === undefined) return 4;
  return isAbsentMarker(cell) ? 0 : valueToText(cell).length;
}

// Every row of the result counts, whatever the quick filter shows.
export function fitWidth(column: ColumnInfo, position: number, rows: Iterable<JsonValue[]>, fontSize: number): number {
  let longest = headerLength(column);
  for (const row of rows) longest = Math.max(longest, cellLength(row[position]));
  const width = longest * fontSize * FIT_CHAR_FACTOR + FIT_PADDING;
  return Math.min(FIT_MAX_WIDTH, Math.max(FIT_MIN_WIDTH, width));
}

export interface ShownColumn {
  position: number;
  key: string;
  column: ColumnInfo;
  width: number;
}

interface GridLayout {
  shown: ShownColumn[];
  tableWidth: number;
}

// The shown columns with their drawn widths; when the container is wider
// than the table, the last shown column takes the difference.
export function layoutColumns(
  columns: ColumnInfo[],
  widths: WidthMap,
  hidden: HiddenMap,
  containerWidth: number,
  editable: boolean,
  rowNumbers: number = ROW_NUMBER_WIDTH,
): GridLayout {
  const shown: ShownColumn[] = [];
  columns.forEach((column, position) => {
    const key = columnKey(position, column.name);
    if (!hidden[key]) shown.push({ position, key, column, width: widths[key] ?? DEFAULT_COLUMN_WIDTH });
  });
  const fixed = rowNumbers + (editable ? CHECKBOX_WIDTH + DELETE_WIDTH : 0);
  let tableWidth = shown.reduce((sum, entry) => sum + entry.width, fixed);
  const last = shown[shown.length - 1];
  if (last && containerWidth > tableWidth) {
    shown[shown.length - 1] = { ...last, width: last.width + containerWidth - tableWidth };
    tableWidth = containerWidth;
  }
  return { shown, tableWidth };
}

// The drawn rows are keyed by their slot in a ring as long as the longest
// window drawn so far: a row scrolled out hands its elements to the one
// scrolled in, where new rows for every scroll step left the engine
// megabytes of elements to collect, which it does lazily. A row keeps its
// key while it stays drawn, so an open in-cell editor keeps its text. The
// table has to move a row that takes over a slot from the other end of the
// window; when a jump leaves no row drawn (dragging the scroll bar), the
// ring is turned so that the new window starts at the slot the old one
// started at: every row is drawn anew then anyway, and none has to move.
export interface RowRing {
  size: number;
  // The row whose slot is 0.
  base: number;
  // The window drawn last, -1 before the first.
  first: number;
  last: number;
}

export const EMPTY_RING: RowRing = { size: 0, base: 0, first: -1, last: -1 };

const slotOf = (offset: number, size: number) => ((offset % size) + size) % size;

export const ringSlot = (ring: RowRing, index: number) => slotOf(index - ring.base, ring.size);

// The ring for the window of rows first to last; the same ring when nothing changed.
export function nextRing(ring: RowRing, first: number, last: number): RowRing {
  if (first === ring.first && last === ring.last) return ring;
  const size = Math.max(ring.size, last - first + 1);
  const jumped = first > ring.last || last < ring.first;
  const base = jumped ? first - (ring.first < 0 ? 0 : slotOf(ring.first - ring.base, size)) : ring.base;
  return { size, base, first, last };
}

// The drawn data cell an element is in: its column from the cell and its
// visible row from the row element, which carries it once for all its cells
// (a scroll then rewrites one attribute per row, not one per cell).
export function drawnCellOf(element: Element | null | undefined): { row: number; col: number } | null {
  const cell = element?.closest<HTMLElement>("td[data-col]");
  const row = cell?.closest<HTMLElement>("tr[data-index]");
  if (!cell || !row) return null;
  return { row: Number(row.dataset.index), col: Number(cell.dataset.col) };
}
