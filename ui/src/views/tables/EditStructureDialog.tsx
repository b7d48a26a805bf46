// Changes several columns of an existing table at once through previewed
// ALTER statements, run one by one.
import { Columns3, KeyRound, Plus, RotateCcw, Trash2, Undo2, X } from "lucide-react";
import { useCallback, useEffect, useId, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { executeQuery } from "../../lib/bridge/commands";
import {
  buildAlterStatements,
  changeCounts,
  editableColumns,
  editStructureTypes,
  isDroppedColumn,
  isModifiedColumn,
  isNewColumn,
  newEditableColumn,
  reconcileColumns,
  resetColumns,
  splitStatements,
  withAppliedChanges,
  type AlterStatement,
  type ChangeCounts,
  type EditableColumn,
  typedColumnNames,
} from "../../lib/ddl/alterTable";
import { DefinitionUnavailableError, type ColumnDefinitions } from "../../lib/ddl/columnDefinitions";
import { errorText } from "../../lib/bridge/errorText";
import { firstIdentifierProblem } from "../../lib/ddl/identifiers";
import type { DriverType } from "../../lib/bridge/types";
import { useSchemaStore } from "../../stores/schemaStore";
import { askConfirm } from "../common/askConfirm";
import { Dialog } from "../common/Dialog";
import { LoadingView } from "../common/StatusViews";
import { loadTable } from "./columnLoad";
import { DialogButton, fieldClass, ToggleSwitch, TypeField, TypeSuggestions } from "./controls";
import { PreviewPane } from "./PreviewPane";
import { SqlPreview } from "./SqlPreview";
import { discardQuestion } from "../tabs/closingTabs";
import { carriedByStatements, followTableChange } from "./tableTabs";

interface EditStructureDialogProps {
  connectionId: string;
  database: string;
  tableName: string;
  driver: DriverType;
  onClose: () => void;
}

function ColumnStateBadge({ row }: { row: EditableColumn }) {
  const [text, look] = isDroppedColumn(row)
    ? ["DROP", "bg-red-500/15 text-red-400"]
    : isNewColumn(row)
      ? ["NEW", "bg-green-500/15 text-green-400"]
      : isModifiedColumn(row)
        ? ["MOD", "bg-amber-500/15 text-amber-400"]
        : [null, ""];
  if (text === null) return null;
  return <span className={`rounded px-1 text-[9px] font-semibold ${look}`}>{text}</span>;
}

function rowTint(row: EditableColumn): string {
  if (isDroppedColumn(row)) return "border-l-red-500 bg-red-500/5";
  if (isNewColumn(row)) return "border-l-green-500 bg-green-500/5";
  if (isModifiedColumn(row)) return "border-l-amber-500 bg-amber-500/5";
  return "border-l-transparent";
}

interface Preview {
  text: string;
  statements: AlterStatement[];
  refusal: string | null;
}

function buildPreview(
  driver: DriverType,
  database: string,
  table: string,
  rows: EditableColumn[],
  definitions: ColumnDefinitions | undefined,
  definitionsError: string | undefined,
): Preview {
  try {
    const statements = buildAlterStatements(driver, database, table, rows, definitions);
    return { text: statements.map((s) => s.sql).join("\n"), statements, refusal: null };
  } catch (reason) {
    if (!(reason instanceof DefinitionUnavailableError)) throw reason;
    const cause = definitionsError === undefined ? "" : `\n${definitionsError}`;
    return { text: "", statements: [], refusal: reason.message + cause };
  }
}

function EditRow({
  row,
  driver,
  listId,
  onChange,
  onRemove,
  onRestore,
}: {
  row: EditableColumn;
  driver: DriverType;
  listId: string;
  onChange: (patch: Partial<EditableColumn>) => void;
  onRemove: () => void;
  onRestore: () => void;
}) {
  const dropped = isDroppedColumn(row);
  const sqliteLoaded = driver === "sqlite" && !isNewColumn(row);
  return (
    <tr className={`group border-l-2 ${rowTint(row)}`} data-column={row.originalName ?? row.name}>
      <td className="px-1 text-zinc-500">
        {row.isPrimaryKey ? <KeyRound className="h-3.5 w-3.5 text-amber-400" /> : <Columns3 className="h-3.5 w-3.5" />}
      </td>
      <td className="px-1">
        <input
          id={`col-name-${row.id}`}
          name="column-name"
          value={row.name}
          placeholder="column_name"
          spellCheck={false}
          disabled={dropped}
          onChange={(event) => onChange({ name: event.target.value })}
          className={`${fieldClass} font-mono ${dropped ? "line-through" : ""}`}
        />
      </td>
      <td className="px-1">
        <TypeField
          listId={listId}
          value={row.type}
          placeholder="type"
          disabled={dropped || sqliteLoaded}
          title={sqliteLoaded ? "SQLite doesn't support modifying column types" : undefined}
          onChange={(type) => onChange({ type })}
        />
      </td>
      <td className="px-1">
        <ToggleSwitch
          checked={row.notNull}
          disabled={dropped}
          title={row.notNull ? "Nullable (click to allow NULL)" : "Not nullable (click to require NOT NULL)"}
          onChange={(notNull) => onChange({ notNull })}
        />
      </td>
      <td className="px-1">
        <input
          name="column-default"
          value={row.defaultValue}
          placeholder="NULL"
          spellCheck={false}
          disabled={dropped}
          onChange={(event) => onChange({ defaultValue: event.target.value })}
          className={`${fieldClass} font-mono`}
        />
      </td>
      <td className="px-1">
        <ColumnStateBadge row={row} />
      </td>
      <td className="px-1">
        {dropped ? (
          <button type="button" title="Restore column" onClick={onRestore} className="invisible rounded p-1 text-zinc-400 group-hover:visible hover:text-zinc-100">
            <Undo2 className="h-3.5 w-3.5" />
          </button>
        ) : (
          <button
            type="button"
            title={isNewColumn(row) ? "Remove" : "Mark column for drop"}
            onClick={onRemove}
            className="invisible rounded p-1 text-zinc-500 group-hover:visible hover:text-red-400"
          >
            {isNewColumn(row) ? <X className="h-3.5 w-3.5" /> : <Trash2 className="h-3.5 w-3.5" />}
          </button>
        )}
      </td>
    </tr>
  );
}

// Every way out (the close button, Cancel, the backdrop, Escape) asks first
// before pending changes are lost. An apply under way goes on after the
// dialog closes, so its changes are not lost.
const closeAsking = (pending: number, busy: boolean, onClose: () => void) => () => {
  if (pending === 0 || busy || askConfirm(discardQuestion(pending))) onClose();
};

export function EditStructureDialog({ connectionId, database, tableName, driver, onClose }: EditStructureDialogProps) {
  const [rows, setRows] = useState<EditableColumn[]>([]);
  const [definitions, setDefinitions] = useState<ColumnDefinitions | undefined>();
  const [definitionsError, setDefinitionsError] = useState<string | undefined>();
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [applyError, setApplyError] = useState<string | null>(null);
  const open = useRef(true);
  const listId = useId();

  // `pending`, when given, are edits still to send, laid over the fresh columns.
  const load = useCallback(
    async (pending?: EditableColumn[]) => {
      try {
        const loaded = await loadTable(connectionId, driver, database, tableName);
        if (!open.current) return;
        setRows(pending ? reconcileColumns(pending, loaded.columns) : editableColumns(loaded.columns));
        setDefinitions(loaded.definitions);
        setDefinitionsError(loaded.definitionsError);
      } catch (reason) {
        if (open.current) setLoadError(errorText(reason));
      } finally {
        if (open.current) setLoading(false);
      }
    },
    [connectionId, driver, database, tableName],
  );

  useEffect(() => {
    open.current = true;
    void load();
    return () => {
      open.current = false;
    };
  }, [load]);

  const counts = changeCounts(rows);
  const hasChanges = counts.added + counts.dropped + counts.modified > 0;
  const preview = useMemo(
    () => (hasChanges ? buildPreview(driver, database, tableName, rows, definitions, definitionsError) : { text: "", statements: [], refusal: null }),
    [hasChanges, driver, database, tableName, rows, definitions, definitionsError],
  );

  const change = (id: string, patch: Partial<EditableColumn>) => setRows((current) => current.map((row) => (row.id === id ? { ...row, ...patch } : row)));
  const addColumn = () => {
    const row = newEditableColumn(driver);
    setRows((current) => [...current, row]);
    setTimeout(() => document.getElementById(`col-name-${row.id}`)?.focus(), 30);
  };
  const remove = (row: EditableColumn) =>
    setRows((current) => (isNewColumn(row) ? current.filter((r) => r.id !== row.id) : current.map((r) => (r.id === row.id ? { ...r, deleted: true } : r))));

  const apply = async () => {
    if (!hasChanges || busy || preview.text.trim() === "") return;
    const refusal = firstIdentifierProblem(driver, typedColumnNames(rows).map((name) => [name, "column"] as const));
    if (refusal !== null) {
      setApplyError(refusal);
      return;
    }
    setBusy(true);
    setApplyError(null);
    const pieces = splitStatements(preview.text);
    for (let index = 0; index < pieces.length; index++) {
      try {
        await executeQuery(connectionId, pieces[index] + ";", database);
      } catch (reason) {
        setApplyError(errorText(reason));
        if (index > 0) await afterPartialApply(preview.statements.length === pieces.length ? preview.statements.slice(0, index) : []);
        setBusy(false);
        return;
      }
    }
    followTableChange(connectionId, database, tableName, carriedByStatements(rows, preview.statements));
    await useSchemaStore.getState().loadTables(connectionId, database);
    if (open.current) onClose();
  };

  // Some statements ran: the table has changed, so the grid and the tree are
  // read again and a retry sends only what is still pending.
  const afterPartialApply = async (applied: AlterStatement[]) => {
    followTableChange(connectionId, database, tableName, carriedByStatements(rows, applied));
    void useSchemaStore.getState().loadTables(connectionId, database);
    await load(withAppliedChanges(rows, applied));
  };

  const requestClose = closeAsking(counts.added + counts.dropped + counts.modified, busy, onClose);
  const onPanelKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    requestClose();
  };

  const liveCount = rows.filter((row) => !row.deleted).length;
  const footer = loading || loadError !== null ? undefined : (
    <>
      <ChangeSummary counts={hasChanges ? counts : null} problem={applyError ?? preview.refusal} onReset={() => setRows(resetColumns)} />
      <DialogButton onClick={requestClose}>Cancel</DialogButton>
      <DialogButton look="primary" busy={busy} disabled={!hasChanges || busy} onClick={() => void apply()}>
        Apply changes
      </DialogButton>
    </>
  );

  return (
    <Dialog
      title="Edit table structure"
      subtitle={`${database}.${tableName}`}
      headerExtra={<span className="text-[11px] text-zinc-500">{driver}</span>}
      onClose={requestClose}
      closeOnEscape={false}
      onPanelKeyDown={onPanelKey}
      focusOnOpen
      widthPx={1100}
      glass
      footer={footer}
      bodyClassName="flex min-h-[360px] flex-1 gap-3 overflow-hidden p-4"
    >
      {loading ? (
        <LoadingView text="Loading columns…" />
      ) : loadError !== null ? (
        <div className="flex w-full items-center justify-center font-mono text-[12px] text-[#ef4444] select-text">{loadError}</div>
      ) : (
        <>
          <div className="flex min-h-0 flex-[3] flex-col overflow-auto">
            <TypeSuggestions id={listId} suggestions={editStructureTypes(driver)} />
            <ColumnGrid rows={rows} driver={driver} listId={listId} onChange={change} onRemove={remove} />
            <div className="mt-2 flex items-center gap-3 text-[11px] text-zinc-500">
              <button type="button" onClick={addColumn} className="flex items-center gap-1 rounded px-2 py-1 text-[12px] text-[var(--t-accent)] hover:bg-[var(--t-surface-hover)]">
                <Plus className="h-3.5 w-3.5" />
                Add column
              </button>
              <span className="flex items-center gap-1"><span className="h-2 w-2 rounded-full bg-green-500" />New</span>
              <span className="flex items-center gap-1"><span className="h-2 w-2 rounded-full bg-amber-500" />Modified</span>
              <span className="flex items-center gap-1"><span className="h-2 w-2 rounded-full bg-red-500" />Dropped</span>
              <span className="ml-auto">
                {liveCount} col{liveCount === 1 ? "" : "s"}
              </span>
            </div>
          </div>
          <StatementsPane text={preview.text} />
        </>
      )}
    </Dialog>
  );
}

function ColumnGrid(props: {
  rows: EditableColumn[];
  driver: DriverType;
  listId: string;
  onChange: (id: string, patch: Partial<EditableColumn>) => void;
  onRemove: (row: EditableColumn) => void;
}) {
  const { rows, driver, listId, onChange: change, onRemove: remove } = props;
  if (rows.length === 0) return <p className="p-2 text-[12px] text-zinc-500">No columns found</p>;
  return (
    <table className="w-full border-separate border-spacing-y-1">
      <thead>
        <tr className="text-left text-[10px] tracking-wide text-zinc-500 uppercase">
          <th />
          <th className="px-1 font-medium">Name</th>
          <th className="px-1 font-medium">Type</th>
          <th className="px-1 font-medium">Not Null</th>
          <th className="px-1 font-medium">Default</th>
          <th />
          <th />
        </tr>
      </thead>
      <tbody>
        {rows.map((row) => (
          <EditRow
            key={row.id}
            row={row}
            driver={driver}
            listId={listId}
            onChange={(patch) => change(row.id, patch)}
            onRemove={() => remove(row)}
            onRestore={() => change(row.id, { deleted: false })}
          />
        ))}
      </tbody>
    </table>
  );
}

function StatementsPane({ text }: { text: string }) {
  return (
    <PreviewPane
      title="SQL preview"
      text={text}
      hint={
        <p data-testid="preview-hint" className="text-[12px] text-zinc-500">
          Edit columns on the left to
          <br />
          preview the SQL here.
        </p>
      }
    >
      <SqlPreview sql={text} />
    </PreviewPane>
  );
}

// The footer's counts of pending changes (null for none) with Reset, and why
// the last apply or the preview failed.
function ChangeSummary({ counts, problem, onReset }: { counts: ChangeCounts | null; problem: string | null; onReset: () => void }) {
  return (
    <div className="mr-auto flex min-w-0 items-center gap-3 text-[11px]">
      {counts !== null && (
        <>
          {counts.added > 0 && <span className="text-green-400">+{counts.added} added</span>}
          {counts.modified > 0 && <span className="text-amber-400">~{counts.modified} modified</span>}
          {counts.dropped > 0 && <span className="text-red-400">−{counts.dropped} dropped</span>}
          <button type="button" onClick={onReset} className="flex items-center gap-1 text-zinc-400 hover:text-zinc-100">
            <RotateCcw className="h-3 w-3" />
            Reset
          </button>
        </>
      )}
      {problem !== null && (
        <span role="alert" className="truncate text-[#ef4444]" title={problem}>
          {problem}
        </span>
      )}
    </div>
  );
}
