// The table tab's filter rows, shown as given and every change reported, so
// the tab store alone holds them.
import { Filter, Plus, X } from "lucide-react";
import type { ColumnInfo, FilterCondition, FilterOperator } from "../../../lib/bridge/types";
import type { FilterRow } from "../../../stores/tabStore";
import {
  FILTER_OPERATORS,
  conditionCountText,
  conditionsToApply,
  flipLogic,
  newFilterRow,
  operatorTakesValue,
  patchFilterRow,
  removeFilterRow,
  withOperator,
} from "./filterRows";

interface FilterBarProps {
  columns: ColumnInfo[];
  rows: FilterRow[];
  onChange: (rows: FilterRow[]) => void;
  onApply: (conditions: FilterCondition[]) => void;
  onClear: () => void;
}

const fieldClass =
  "h-6 rounded border border-[var(--t-border)] bg-[var(--t-surface)] px-1.5 text-xs text-zinc-200 outline-none focus:border-[var(--t-accent)]";

// Holds no state: it shows the rows it is given and reports every change.
export function FilterBar({ columns, rows, onChange, onApply, onClear }: FilterBarProps) {
  const add = () => onChange([...rows, newFilterRow(columns, "AND")]);
  const apply = () => onApply(conditionsToApply(rows));
  const clearAll = () => {
    onChange([]);
    onClear();
  };
  const remove = (id: string) => {
    const next = removeFilterRow(rows, id);
    onChange(next.rows);
    if (next.clears) onClear();
  };
  return (
    <div data-filter-bar className="shrink-0 border-b border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)] px-2 py-1.5 text-xs text-zinc-300">
      <div className="flex items-center gap-2">
        <Filter className="h-3.5 w-3.5 text-zinc-500" />
        <span className="font-medium">Filters</span>
        {rows.length > 0 && <span className="text-zinc-500">{conditionCountText(rows.length)}</span>}
        <div className="ml-auto flex items-center gap-1.5">
          {rows.length > 0 && (
            <button type="button" onClick={clearAll} className="rounded px-2 py-0.5 text-zinc-400 hover:bg-[var(--t-surface)] hover:text-zinc-200">
              Clear all
            </button>
          )}
          <button
            type="button"
            disabled={rows.length === 0}
            onClick={apply}
            className="rounded bg-[var(--t-accent)] px-2 py-0.5 text-white disabled:opacity-40"
          >
            Apply
          </button>
        </div>
      </div>
      {rows.length === 0 ? (
        <div className="py-1.5 text-center text-zinc-500">
          No filters yet —{" "}
          <button type="button" onClick={add} className="text-[var(--t-accent)] hover:underline">
            add one
          </button>
        </div>
      ) : (
        <div className="mt-1 flex flex-col gap-1">
          {rows.map((row, index) => (
            <FilterRowLine
              key={row.id}
              row={row}
              first={index === 0}
              columns={columns}
              onRows={(change) => onChange(change(rows))}
              onRemove={() => remove(row.id)}
              onEnter={apply}
            />
          ))}
        </div>
      )}
      <button type="button" onClick={add} className="mt-1 flex items-center gap-1 rounded px-1.5 py-0.5 text-zinc-400 hover:bg-[var(--t-surface)] hover:text-zinc-200">
        <Plus className="h-3 w-3" />
        Add filter
      </button>
    </div>
  );
}

interface FilterRowLineProps {
  row: FilterRow;
  first: boolean;
  columns: ColumnInfo[];
  onRows: (change: (rows: FilterRow[]) => FilterRow[]) => void;
  onRemove: () => void;
  onEnter: () => void;
}

function FilterRowLine({ row, first, columns, onRows, onRemove, onEnter }: FilterRowLineProps) {
  return (
    <div data-filter-row className="group flex items-center gap-1.5">
      <div className="w-12 shrink-0 text-center">
        {first ? (
          <span className="font-mono text-[10px] text-zinc-500">WHERE</span>
        ) : (
          <button
            type="button"
            data-logic
            onClick={() => onRows((rows) => flipLogic(rows, row.id))}
            className="w-full rounded border border-[var(--t-border)] px-1 font-mono text-[10px] text-[var(--t-accent)]"
          >
            {row.logic}
          </button>
        )}
      </div>
      <select
        name="filter-column"
        value={row.column}
        onChange={(event) => onRows((rows) => patchFilterRow(rows, row.id, { column: event.target.value }))}
        className={fieldClass}
      >
        {columns.map((column) => (
          <option key={column.name} value={column.name}>
            {column.name}
          </option>
        ))}
      </select>
      <select
        name="filter-operator"
        value={row.operator}
        onChange={(event) => onRows((rows) => withOperator(rows, row.id, event.target.value as FilterOperator))}
        className={fieldClass}
      >
        {FILTER_OPERATORS.map((entry) => (
          <option key={entry.value} value={entry.value}>
            {entry.label}
          </option>
        ))}
      </select>
      {operatorTakesValue(row.operator) ? (
        <input
          name="filter-value"
          value={row.value ?? ""}
          placeholder="value…"
          spellCheck={false}
          onChange={(event) => onRows((rows) => patchFilterRow(rows, row.id, { value: event.target.value }))}
          onKeyDown={(event) => {
            if (event.key === "Enter") onEnter();
          }}
          className={`${fieldClass} w-48`}
        />
      ) : (
        <span className="w-48 italic text-zinc-500">no value required</span>
      )}
      <button type="button" title="Remove filter" onClick={onRemove} className="rounded p-0.5 text-zinc-500 opacity-0 group-hover:opacity-100 hover:text-zinc-200 focus:opacity-100">
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}
