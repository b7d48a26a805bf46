import { memo } from "react";
import type { JsonValue } from "../../lib/types";
import { isAbsentMarker, valueToText } from "../../lib/valueText";
import type { ShownColumn } from "./gridLayout";
import { DeleteHeader, RowCheckCell, RowDeleteCell, SelectAllHeader, type RowDeleteColumns } from "./RowDeleteCells";
import type { RowDeleteActions } from "./useRowDeletes";
import { isCellSelected, type Selection } from "./selection";

const headerCell = "sticky top-0 z-10 border-r border-b border-[var(--t-border)] bg-[var(--t-surface)] px-2 text-left font-normal";

interface HeaderProps {
  shown: ShownColumn[];
  onSelectColumn: (event: React.MouseEvent, position: number) => void;
  onHeaderMenu: (event: React.MouseEvent, entry: ShownColumn) => void;
  onGripDown: (event: React.MouseEvent, key: string, width: number) => void;
  // Present in an editable table only.
  rowDeletes?: RowDeleteColumns;
}

export function GridHeader({ shown, onSelectColumn, onHeaderMenu, onGripDown, rowDeletes }: HeaderProps) {
  return (
    <thead>
      <tr>
        {rowDeletes && <SelectAllHeader columns={rowDeletes} />}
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
              className="absolute top-0 right-0 h-full w-1 cursor-col-resize hover:bg-[var(--t-accent)]"
              onMouseDown={(event) => onGripDown(event, entry.key, entry.width)}
            />
          </th>
        ))}
        {rowDeletes && <DeleteHeader />}
      </tr>
    </thead>
  );
}

const MUTED = "text-[0.9em] text-zinc-600 italic";

// What a cell draws and its tooltip; the text is made once per cell.
function cellFace(value: JsonValue | undefined): { content: React.ReactNode; title: string } {
  if (isAbsentMarker(value)) return { content: <span className={MUTED}>—</span>, title: "Field absent in this document" };
  if (value === null || value === undefined) return { content: <span className={MUTED}>NULL</span>, title: "NULL" };
  const text = valueToText(value);
  return { content: text, title: text };
}

interface RowProps {
  index: number;
  visibleRow: number;
  dataRow: number;
  cells: JsonValue[];
  shown: ShownColumn[];
  selection: Selection;
  measure: (element: HTMLTableRowElement | null) => void;
  // Fixed, so that a measured row matches the virtualiser's estimate.
  height: number;
  // Present in an editable table only.
  rowActions?: RowDeleteActions;
  rowSelected?: boolean;
  rowDeleting?: boolean;
}

// Cells are text nodes only: a value never becomes markup.
export const GridRow = memo(function GridRow(props: RowProps) {
  const { index, visibleRow, dataRow, cells, shown, selection, measure, height, rowActions, rowSelected = false, rowDeleting = false } = props;
  const active = selection.active;
  const rowLook = rowDeleting ? "pointer-events-none opacity-40" : rowSelected ? "bg-[var(--t-accent)]/10" : "";
  return (
    <tr
      ref={measure}
      data-index={index}
      data-row-number={dataRow + 1}
      data-row-selected={rowSelected || undefined}
      data-row-deleting={rowDeleting || undefined}
      className={`group ${rowLook}`}
      style={{ height }}
    >
      {rowActions && <RowCheckCell position={dataRow} actions={rowActions} selected={rowSelected} />}
      <td
        title="Select row"
        data-row-head={visibleRow}
        className="cursor-pointer border-r border-b border-[var(--t-border-subtle)] px-1 text-center text-zinc-600 select-none"
      >
        {dataRow + 1}
      </td>
      {shown.map(({ key, position }) => {
        const selected = isCellSelected(selection, visibleRow, position);
        const isActive = active !== null && active.row === visibleRow && active.col === position;
        const face = cellFace(cells[position]);
        return (
          <td
            key={key}
            data-row={visibleRow}
            data-col={position}
            data-selected={selected || undefined}
            title={face.title}
            className={`overflow-hidden border-r border-b border-[var(--t-border-subtle)] px-2 py-0 text-ellipsis whitespace-nowrap text-zinc-300 ${
              selected ? "bg-[var(--t-accent)]/20" : ""
            } ${isActive ? "outline outline-1 -outline-offset-1 outline-[var(--t-accent)]" : ""}`}
          >
            {face.content}
          </td>
        );
      })}
      {rowActions && <RowDeleteCell position={dataRow} actions={rowActions} deleting={rowDeleting} />}
    </tr>
  );
});
