// The pending insert rows after the data rows, and the "Add row" row. They are
// few and drawn whole, outside the virtualised rows.
import { Plus, X } from "lucide-react";
import type { ShownColumn } from "../grid/gridLayout";
import { InlineCellInput } from "./InlineCellInput";
import { emptyInsertCell } from "./pendingEdits";
import { insertIdOf, type InsertRow } from "../../../lib/cells/pendingChanges";

const cellClass = "relative overflow-hidden border-r border-b border-[var(--t-border-subtle)] px-2 py-0 text-ellipsis whitespace-nowrap";
// An open editor grows below its cell when its text has several lines.
const openCellClass = cellClass.replace("overflow-hidden", "overflow-visible");
const MUTED = "text-[0.9em] text-zinc-600 italic";

interface InsertRowsProps {
  inserts: InsertRow[];
  shown: ShownColumn[];
  editableTable: boolean;
  height: number;
  // The insert row and column name whose editor is open.
  editing: { index: number; column: string } | null;
  onOpen: (index: number, column: string) => void;
  onSave: (text: string) => void;
  onCancel: () => void;
  onTab: (text: string, backwards: boolean) => void;
  onKeyClose: () => void;
  onRemove: (index: number) => void;
  onAdd: () => void;
  // False for a column the driver never writes: its cell takes no text.
  writes: (column: string) => boolean;
}

export function InsertRows({ inserts, shown, editableTable, height, editing, onOpen, onSave, onCancel, onTab, onKeyClose, onRemove, onAdd, writes }: InsertRowsProps) {
  const span = shown.length + 1 + (editableTable ? 2 : 0);
  return (
    <>
      {inserts.map((row, index) => (
        // Keyed by identity, so an open editor moves with its row when an
        // Apply takes rows above it off the list.
        <tr key={insertIdOf(row)} data-insert-row={index} style={{ height }} className="bg-emerald-500/5">
          {editableTable && <td className="border-r border-b border-[var(--t-border-subtle)]" />}
          <td className="border-r border-b border-[var(--t-border-subtle)] text-center font-semibold text-emerald-400">+</td>
          {shown.map(({ key, column }) => {
            if (!writes(column.name)) {
              return (
                <td key={key} data-insert-col={column.name} data-shown-only title="Not written by an insert" className={cellClass}>
                  <span className={MUTED}>read-only</span>
                </td>
              );
            }
            const text = row[column.name] ?? "";
            const open = editing !== null && editing.index === index && editing.column === column.name;
            const empty = emptyInsertCell(column);
            const required = text === "" && empty.required;
            return (
              <td
                key={key}
                data-insert-col={column.name}
                data-required={required || undefined}
                title={text === "" ? empty.title : text}
                onClick={() => !open && onOpen(index, column.name)}
                className={`${open ? openCellClass : cellClass} cursor-text text-zinc-300 ${required ? "shadow-[inset_0_-2px_0_rgba(245,158,11,0.6)]" : ""}`}
              >
                {open ? null : text === "" ? <span className={MUTED}>{empty.text}</span> : text}
                {open && <InlineCellInput key={`${index}:${column.name}`} initialValue={text} onSave={onSave} onCancel={onCancel} onTab={onTab} onKeyClose={onKeyClose} />}
              </td>
            );
          })}
          {editableTable && (
            <td className="border-b border-[var(--t-border-subtle)] text-center">
              <button type="button" title="Remove row" tabIndex={-1} onClick={() => onRemove(index)} className="rounded p-0.5 text-zinc-500 hover:bg-red-500/20 hover:text-red-300">
                <X className="h-3.5 w-3.5" />
              </button>
            </td>
          )}
        </tr>
      ))}
      <tr>
        <td colSpan={span} className="border-b border-[var(--t-border-subtle)] px-2 py-1">
          <button type="button" onClick={onAdd} className="flex items-center gap-1 rounded px-1.5 py-0.5 text-xs text-zinc-400 hover:bg-[var(--t-surface-hover)]">
            <Plus className="h-3 w-3" />
            Add row
          </button>
        </td>
      </tr>
    </>
  );
}
