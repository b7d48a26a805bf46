// The grid's header and memoised rows, with pending edits drawn in their
// cells.
import { memo, useLayoutEffect, useRef, type ReactNode } from "react";
import type { JsonValue } from "../../../lib/bridge/types";
import { drawnText, isAbsentMarker, valueToText } from "../../../lib/cells/valueText";
import type { ShownColumn } from "./gridLayout";
import { writesNull } from "../editing/pendingEdits";
import { DeleteHeader, RowCheckCell, RowDeleteCell, SelectAllHeader, type RowDeleteColumns } from "../deletes/RowDeleteCells";
import type { RowDeleteActions } from "../deletes/useRowDeletes";
import { isCellSelected, type Selection } from "./selection";

const headerCell = "sticky top-0 z-10 border-r border-b border-[var(--t-border)] bg-[var(--t-surface)] px-2 text-left font-normal";

interface HeaderProps {
  shown: ShownColumn[];
  editableTable: boolean;
  onSelectColumn: (event: React.MouseEvent, position: number) => void;
  onHeaderMenu: (event: React.MouseEvent, entry: ShownColumn) => void;
  onGripDown: (event: React.MouseEvent, key: string, width: number) => void;
  // The column whose resize grip is being dragged.
  resizingKey: string | null;
  // Present in an editable table only.
  rowDeletes?: RowDeleteColumns;
}

export function GridHeader({ shown, editableTable, onSelectColumn, onHeaderMenu, onGripDown, resizingKey, rowDeletes }: HeaderProps) {
  return (
    <thead>
      <tr>
        {editableTable && rowDeletes && <SelectAllHeader columns={rowDeletes} />}
        <th className={`${headerCell} text-center text-zinc-600`}>#</th>
        {shown.map((entry) => (
          <th
            key={entry.key}
            data-column-key={entry.key}
            className={`${headerCell} relative h-7 overflow-hidden`}
            onContextMenu={(event) => onHeaderMenu(event, entry)}
          >
            <span
              title="Select column"
              className="flex min-w-0 cursor-pointer items-center gap-1.5 overflow-hidden whitespace-nowrap"
              onMouseDown={(event) => onSelectColumn(event, entry.position)}
            >
              {entry.column.name === "" ? (
                <span className="truncate text-zinc-500 italic">(sem nome)</span>
              ) : (
                <span className="truncate text-zinc-200" data-column-name>
                  {entry.column.name}
                </span>
              )}
              <span className="shrink-0 text-[0.75em] text-zinc-500 uppercase">{entry.column.dataType}</span>
              {entry.column.isPrimaryKey && (
                <span className="shrink-0 rounded bg-amber-500/15 px-1 text-[0.7em] font-semibold text-amber-400">PK</span>
              )}
            </span>
            <span
              data-resize-grip
              className={`col-resize-handle${resizingKey === entry.key ? " dragging" : ""}`}
              onMouseDown={(event) => onGripDown(event, entry.key, entry.width)}
            />
          </th>
        ))}
        {editableTable && rowDeletes && <DeleteHeader />}
      </tr>
    </thead>
  );
}

const MUTED = "text-[0.9em] text-zinc-600 italic";

const ABSENT_FACE = { content: <span className={MUTED}>—</span>, title: "Field absent in this document" };
const NULL_FACE = { content: <span className={MUTED}>NULL</span>, title: "NULL" };

// What a cell draws and its tooltip; the text is made once per cell.
function cellFace(value: JsonValue | undefined): { content: React.ReactNode; title: string } {
  if (isAbsentMarker(value)) return ABSENT_FACE;
  if (value === null || value === undefined) return NULL_FACE;
  const text = drawnText(valueToText(value));
  return { content: text, title: text };
}

// A cell with a pending edit shows the edit text in amber; a text that writes
// NULL keeps the muted look of null while showing what was typed, and SET
// NULL, or the empty text where it means NULL, shows "NULL" as a null cell
// does.
function editedFace(value: JsonValue | undefined, typed: string | null, dataType: string | undefined): { content: React.ReactNode; title: string } {
  const was = value === null || value === undefined ? "NULL" : drawnText(valueToText(value));
  const isNull = writesNull(typed, dataType);
  const text = typed === null || (isNull && typed === "") ? "NULL" : drawnText(typed);
  return {
    content: (
      <>
        <span aria-hidden className="absolute top-0 left-0 h-0 w-0 border-t-[6px] border-r-[6px] border-t-amber-400 border-r-transparent" />
        <span data-edited data-edited-null={isNull || undefined} className={isNull ? MUTED : "text-amber-300"}>
          {text}
        </span>
      </>
    ),
    title: `Edited: ${text}  (was: ${was})`,
  };
}

// The type decides how an edit text reads (Set NULL or the empty text).
export type RowColumn = Pick<ShownColumn, "key" | "position"> & { dataType: string };

interface RowProps {
  index: number;
  visibleRow: number;
  dataRow: number;
  cells: JsonValue[];
  // Keys and positions only: widths live in the table's columns, so a
  // resize or the container's first measurement does not redraw every row.
  shown: RowColumn[];
  selection: Selection;
  editableTable: boolean;
  // Pending edit texts by column position, for this row's record.
  edits: Map<number, string | null> | undefined;
  // The column whose in-cell editor is open on this row, and the editor.
  editingCol: number | null;
  editor: ReactNode;
  measure: (element: HTMLTableRowElement | null) => void;
  // Fixed, so that a measured row matches the virtualiser's estimate.
  height: number;
  // Present in an editable table only.
  rowActions?: RowDeleteActions;
  rowSelected?: boolean;
  rowDeleting?: boolean;
}

// The class names of a row and of a cell in each of their states, made once:
// a scroll draws every row of the window again, and names put together per
// cell and row were new strings for every one of them at every step.
const ROW_CLASS = {
  deleting: "group pointer-events-none opacity-40",
  selected: "group bg-[var(--t-accent)]/10",
  edited: "group bg-amber-500/10",
  plain: "group",
};
const CELL_CLASS = "relative overflow-hidden border-r border-b border-[var(--t-border-subtle)] px-2 py-0 text-ellipsis whitespace-nowrap text-zinc-300";
const SELECTED_CLASS = " bg-[var(--t-accent)]/20";
const ACTIVE_CLASS = " outline outline-1 -outline-offset-1 outline-[var(--t-accent)]";
// By (selected ? 1 : 0) + (active ? 2 : 0).
const CELL_CLASSES = [CELL_CLASS, CELL_CLASS + SELECTED_CLASS, CELL_CLASS + ACTIVE_CLASS, CELL_CLASS + SELECTED_CLASS + ACTIVE_CLASS];
// An open editor grows below its cell when its text has several lines.
const EDITING_CLASS = CELL_CLASS.replace("overflow-hidden", "overflow-visible");

// One style object per row height, not one per row drawn.
const rowStyles = new Map<number, { height: number }>();
function rowStyle(height: number) {
  let style = rowStyles.get(height);
  if (!style) rowStyles.set(height, (style = { height }));
  return style;
}

// Cells are text nodes only: a value never becomes markup.
export const GridRow = memo(function GridRow(props: RowProps) {
  const { index, visibleRow, dataRow, cells, shown, selection, editableTable, edits, editingCol, editor, measure, height } = props;
  const { rowActions, rowSelected = false, rowDeleting = false } = props;
  const active = selection.active;
  // The element moves on to other rows while scrolling: the height is
  // reported for each row it shows.
  const element = useRef<HTMLTableRowElement>(null);
  useLayoutEffect(() => measure(element.current), [measure, index]);
  // The first that applies: a delete running, selected, edited.
  const rowClass = rowDeleting ? ROW_CLASS.deleting : rowSelected ? ROW_CLASS.selected : edits ? ROW_CLASS.edited : ROW_CLASS.plain;
  return (
    <tr
      ref={element}
      data-index={index}
      data-row-number={dataRow + 1}
      data-edited-row={edits ? "" : undefined}
      data-row-selected={rowSelected || undefined}
      data-row-deleting={rowDeleting || undefined}
      className={rowClass}
      style={rowStyle(height)}
    >
      {editableTable && rowActions && <RowCheckCell position={dataRow} actions={rowActions} selected={rowSelected} />}
      <td
        title="Select row"
        data-row-head={visibleRow}
        className="cursor-pointer border-r border-b border-[var(--t-border-subtle)] px-1 text-center text-zinc-600 select-none"
      >
        {dataRow + 1}
      </td>
      {shown.map(({ key, position, dataType }) => {
        const selected = isCellSelected(selection, visibleRow, position);
        const editing = editingCol === position;
        const isActive = !editing && active !== null && active.row === visibleRow && active.col === position;
        const edit = edits?.get(position);
        const face = edit === undefined ? cellFace(cells[position]) : editedFace(cells[position], edit, dataType);
        return (
          <td
            key={key}
            data-col={position}
            data-selected={selected || undefined}
            title={face.title}
            className={editing ? EDITING_CLASS : CELL_CLASSES[(selected ? 1 : 0) + (isActive ? 2 : 0)]}
          >
            {editing ? editor : face.content}
          </td>
        );
      })}
      {editableTable && rowActions && <RowDeleteCell position={dataRow} actions={rowActions} deleting={rowDeleting} />}
    </tr>
  );
});
