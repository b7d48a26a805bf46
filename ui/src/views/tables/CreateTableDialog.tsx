// Lays out a new table column by column and runs its CREATE TABLE.
import { Plus, Trash2 } from "lucide-react";
import { useId, useMemo, useState } from "react";
import { executeQuery } from "../../lib/bridge/commands";
import {
  buildCreateTableSql,
  canAutoIncrement,
  createTableProblem,
  createTableTypes,
  initialColumnSpec,
  newColumnSpec,
  updateColumnSpec,
  type ColumnSpec,
} from "../../lib/ddl/createTable";
import { errorText } from "../../lib/bridge/errorText";
import { firstIdentifierProblem } from "../../lib/ddl/identifiers";
import type { DriverType } from "../../lib/bridge/types";
import { useSchemaStore } from "../../stores/schemaStore";
import { Dialog } from "../common/Dialog";
import { DialogButton, fieldClass, FlagToggle, TypeField, TypeSuggestions } from "./controls";
import { PreviewPane } from "./PreviewPane";

interface CreateTableDialogProps {
  connectionId: string;
  database: string;
  driver: DriverType;
  onClose: () => void;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

function ColumnRow({
  index,
  row,
  driver,
  listId,
  onlyRow,
  onChange,
  onRemove,
}: {
  index: number;
  row: ColumnSpec;
  driver: DriverType;
  listId: string;
  onlyRow: boolean;
  onChange: (patch: Partial<ColumnSpec>) => void;
  onRemove: () => void;
}) {
  return (
    <tr className="group" data-column-row={index + 1}>
      <td className="px-1 text-right text-[11px] text-zinc-500">{index + 1}</td>
      <td className="px-1">
        <input
          name="column-name"
          value={row.name}
          placeholder="column_name"
          spellCheck={false}
          onChange={(event) => onChange({ name: event.target.value })}
          className={`${fieldClass} font-mono`}
        />
      </td>
      <td className="px-1">
        <TypeField
          listId={listId}
          value={row.type}
          placeholder={driver === "postgres" || driver === "sqlite" ? "TEXT" : "VARCHAR(255)"}
          onChange={(type) => onChange({ type })}
        />
      </td>
      <td className="px-1">
        <FlagToggle title="NOT NULL" value={row.notNull} disabled={row.primaryKey} onChange={(notNull) => onChange({ notNull })} />
      </td>
      <td className="px-1">
        <FlagToggle
          title="Primary Key"
          value={row.primaryKey}
          onChange={(primaryKey) => onChange({ primaryKey })}
          onLook="bg-amber-500 border-amber-500 text-white"
        />
      </td>
      <td className="px-1">
        <FlagToggle
          title="Auto Increment"
          value={row.autoIncrement}
          disabled={!row.primaryKey || !canAutoIncrement(driver, row.type)}
          onChange={(autoIncrement) => onChange({ autoIncrement })}
        />
      </td>
      <td className="px-1">
        <FlagToggle title="Unique" value={row.unique} disabled={row.primaryKey} onChange={(unique) => onChange({ unique })} />
      </td>
      <td className="px-1">
        <input
          name="column-default"
          value={row.defaultValue}
          placeholder="—"
          spellCheck={false}
          disabled={row.autoIncrement}
          onChange={(event) => onChange({ defaultValue: event.target.value })}
          className={`${fieldClass} font-mono`}
        />
      </td>
      <td className="px-1">
        <button
          type="button"
          title="Remove column"
          disabled={onlyRow}
          onClick={onRemove}
          className="invisible rounded p-1 text-zinc-500 group-hover:visible hover:text-red-400 disabled:opacity-30"
        >
          <Trash2 className="h-3.5 w-3.5" />
        </button>
      </td>
    </tr>
  );
}

const HEADERS: [string, string | undefined][] = [
  ["#", undefined],
  ["Name", undefined],
  ["Type", undefined],
  ["NN", "NOT NULL"],
  ["PK", "Primary Key"],
  ["AI", "Auto Increment"],
  ["UQ", "Unique"],
  ["Default", undefined],
  ["", undefined],
];

export function CreateTableDialog({ connectionId, database, driver, onClose }: CreateTableDialogProps) {
  const [tableName, setTableName] = useState("");
  const [rows, setRows] = useState<ColumnSpec[]>(() => [initialColumnSpec(driver)]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const listId = useId();
  const statement = useMemo(() => buildCreateTableSql(driver, database, tableName, rows), [driver, database, tableName, rows]);
  const keyCount = rows.filter((row) => row.primaryKey).length;

  const changeRow = (id: string, patch: Partial<ColumnSpec>) =>
    setRows((current) => current.map((row) => (row.id === id ? updateColumnSpec(row, patch) : row)));
  const addRow = () => setRows((current) => [...current, newColumnSpec()]);
  const removeRow = (id: string) => setRows((current) => (current.length > 1 ? current.filter((row) => row.id !== id) : current));

  const create = async () => {
    setError(null);
    const problem =
      createTableProblem(tableName, rows) ??
      firstIdentifierProblem(driver, [[tableName.trim(), "table"], ...rows.map((row) => [row.name, "column"] as const)]);
    if (problem !== null) {
      setError(problem);
      return;
    }
    if (statement === "") return;
    setBusy(true);
    try {
      await executeQuery(connectionId, statement, database === "" ? null : database);
    } catch (reason) {
      setError(errorText(reason));
      setBusy(false);
      return;
    }
    await useSchemaStore.getState().loadTables(connectionId, database);
    onClose();
  };

  const footer = (
    <>
      <div className="mr-auto flex min-w-0 items-center text-[11px]">
        {error !== null ? (
          <span role="alert" className="truncate text-[#ef4444]" title={error}>
            {error}
          </span>
        ) : (
          <span className="text-zinc-500">
            {plural(rows.length, "column")} · {keyCount} PK
          </span>
        )}
      </div>
      <DialogButton onClick={onClose}>Cancel</DialogButton>
      <DialogButton look="primary" busy={busy} disabled={busy || tableName.trim() === "" || statement === ""} onClick={() => void create()}>
        {busy ? "Creating…" : "Create Table"}
      </DialogButton>
    </>
  );

  return (
    <Dialog
      title="Create Table"
      subtitle={database === "" ? driver : `${database} · ${driver}`}
      onClose={onClose}
      widthPx={1100}
      footer={footer}
      bodyClassName="flex min-h-0 flex-1 flex-col gap-3 overflow-hidden p-4"
    >
      <label className="flex items-center gap-2 text-[12px] text-zinc-400">
        Table name
        <input
          name="table-name"
          autoFocus
          value={tableName}
          placeholder="my_table"
          spellCheck={false}
          onChange={(event) => setTableName(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              addRow();
            }
          }}
          className={`${fieldClass} max-w-xs font-mono`}
        />
      </label>
      <div className="flex min-h-0 flex-1 gap-3">
        <div className="min-h-0 flex-[3] overflow-auto">
          <TypeSuggestions id={listId} suggestions={createTableTypes(driver)} />
          <table className="w-full border-separate border-spacing-y-1">
            <thead>
              <tr className="text-left text-[10px] tracking-wide text-zinc-500 uppercase">
                {HEADERS.map(([label, title], index) => (
                  <th key={index} title={title} className="px-1 font-medium">
                    {label}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((row, index) => (
                <ColumnRow
                  key={row.id}
                  index={index}
                  row={row}
                  driver={driver}
                  listId={listId}
                  onlyRow={rows.length === 1}
                  onChange={(patch) => changeRow(row.id, patch)}
                  onRemove={() => removeRow(row.id)}
                />
              ))}
            </tbody>
          </table>
          <button
            type="button"
            onClick={addRow}
            className="mt-1 flex items-center gap-1 rounded px-2 py-1 text-[12px] text-[var(--t-accent)] hover:bg-[var(--t-surface-hover)]"
          >
            <Plus className="h-3.5 w-3.5" />
            Add column
          </button>
        </div>
        <PreviewPane
          title="DDL Preview"
          text={statement}
          hint={<p className="text-[12px] text-zinc-500">Fill in the table name and columns to see the generated DDL.</p>}
        >
          <pre data-testid="ddl-preview" className="font-mono text-[12px] break-words whitespace-pre-wrap text-zinc-200 select-text">
            {statement}
          </pre>
        </PreviewPane>
      </div>
    </Dialog>
  );
}
