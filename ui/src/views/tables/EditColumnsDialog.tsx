// Queues column changes on the open table and sends them one at a time when
// the user applies them. Whatever a driver refuses is shown as it answered.
import { CircleAlert, Check, Columns3, Pencil, Plus, Trash2, Type, Undo2, X } from "lucide-react";
import { useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import * as commands from "../../lib/bridge/commands";
import type { ColumnInfo } from "../../lib/bridge/types";
import { useSchemaStore } from "../../stores/schemaStore";
import { Dialog } from "../common/Dialog";
import { DialogButton, fieldClass } from "./controls";
import {
  DEFAULT_NEW_COLUMN_TYPE,
  EDIT_COLUMN_TYPES,
  NOTHING_CARRIED,
  droppedNames,
  pendingChangesText,
  queueAdd,
  queueDrop,
  queueModify,
  queueRename,
  removeAdds,
  renameMap,
  runColumnChanges,
  serverName,
  treeHasColumns,
  typeChoices,
  undoDrop,
  withoutCarriedOut,
  type CarriedChanges,
  type ColumnChange,
  type ColumnDefinition,
  type ColumnTable,
} from "./columnQueue";

export interface EditColumnsDialogProps {
  connectionId: string;
  database: string;
  table: string;
  columns: ColumnInfo[];
  onClose: () => void;
  // Once, after the table changed on the server: what was carried out on the
  // columns the dialog opened with.
  onChanged: (carried: CarriedChanges) => void;
}

type Retype = Omit<ColumnDefinition, "name">;

const EMPTY_FORM: ColumnDefinition = { name: "", dataType: DEFAULT_NEW_COLUMN_TYPE, nullable: true, defaultValue: "" };
const CUSTOM_ENTRY = "\u0000custom";

const iconButton =
  "rounded p-1 text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200 disabled:pointer-events-none disabled:opacity-40";

// The object tree keeps a table's columns until they are loaded again; after
// a change on the server it would show columns that are gone.
function reloadTreeColumns(table: ColumnTable) {
  const schema = useSchemaStore.getState();
  if (treeHasColumns(schema.schemas, table)) void schema.loadColumns(table.connectionId, table.database, table.table);
}

export function EditColumnsDialog({ connectionId, database, table, columns, onClose, onChanged }: EditColumnsDialogProps) {
  const [queue, setQueue] = useState<ColumnChange[]>([]);
  const [carried, setCarried] = useState<CarriedChanges>(NOTHING_CARRIED);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [formOpen, setFormOpen] = useState(false);
  const [form, setForm] = useState<ColumnDefinition>(EMPTY_FORM);
  const [renaming, setRenaming] = useState<{ column: string; text: string } | null>(null);
  const [retyping, setRetyping] = useState<({ column: string } & Retype) | null>(null);
  // Set once a run changed the table on the server; the tab reloads when the
  // dialog closes, so the grid never shows what is gone.
  const changedServer = useRef(false);
  const closed = useRef(false);
  // Guards against a second run starting before the busy flag is drawn.
  const running = useRef(false);

  const dropped = droppedNames(queue);
  const renames = renameMap(queue);
  const adds = queue.filter((change) => change.type === "add");

  const close = () => {
    closed.current = true;
    if (!running.current && changedServer.current) onChanged(carried);
    onClose();
  };

  const apply = async () => {
    if (running.current || queue.length === 0) return;
    running.current = true;
    const target = { connectionId, database, table };
    setBusy(true);
    setError(null);
    const outcome = await runColumnChanges(commands, target, queue, carried);
    if (outcome.carriedOut.length > 0) {
      changedServer.current = true;
      reloadTreeColumns(target);
    }
    setQueue((current) => withoutCarriedOut(current, outcome.carriedOut));
    setCarried(outcome.carried);
    running.current = false;
    setBusy(false);
    if (outcome.error === null) {
      onChanged(outcome.carried);
      onClose();
      return;
    }
    setError(outcome.error);
    if (closed.current && changedServer.current) onChanged(outcome.carried);
  };

  const addFromForm = () => {
    const next = queueAdd(queue, form);
    if (!next) return;
    setQueue(next);
    setForm(EMPTY_FORM);
    setFormOpen(false);
  };

  const startRename = (column: string) => {
    setRetyping(null);
    setRenaming({ column, text: renames.get(column) ?? serverName(carried, column) });
  };
  const confirmRename = () => {
    if (!renaming) return;
    setQueue(queueRename(queue, renaming.column, serverName(carried, renaming.column), renaming.text));
    setRenaming(null);
  };

  const toggleRetype = (info: ColumnInfo) => {
    if (retyping?.column === info.name) {
      setRetyping(null);
      return;
    }
    setRenaming(null);
    setRetyping({ column: info.name, dataType: info.dataType.toUpperCase(), nullable: info.isNullable, defaultValue: "" });
  };
  const applyRetype = () => {
    if (!retyping) return;
    setQueue(queueModify(queue, retyping.column, retyping));
    setRetyping(null);
  };

  const lineActions = (info: ColumnInfo): ReactNode => {
    if (info.isPrimaryKey) return null;
    if (dropped.has(info.name)) {
      return (
        <button
          type="button"
          disabled={busy}
          onClick={() => setQueue(undoDrop(queue, info.name))}
          className={`${iconButton} flex items-center gap-1 text-[11px]`}
        >
          <Undo2 className="h-3 w-3" />
          Undo
        </button>
      );
    }
    if (renaming?.column === info.name) {
      return (
        <RenameBox
          text={renaming.text}
          onText={(text) => setRenaming({ ...renaming, text })}
          onConfirm={confirmRename}
          onCancel={() => setRenaming(null)}
        />
      );
    }
    return (
      <>
        <button type="button" title="Modify type" disabled={busy} onClick={() => toggleRetype(info)} className={iconButton}>
          <Type className="h-3.5 w-3.5" />
        </button>
        <button type="button" title="Rename" disabled={busy} onClick={() => startRename(info.name)} className={iconButton}>
          <Pencil className="h-3.5 w-3.5" />
        </button>
        <button
          type="button"
          title="Drop column"
          disabled={busy}
          onClick={() => setQueue(queueDrop(queue, info.name))}
          className={`${iconButton} hover:text-red-400`}
        >
          <Trash2 className="h-3.5 w-3.5" />
        </button>
      </>
    );
  };

  return (
    <Dialog
      title="Edit Columns"
      titleIcon={<Columns3 className="h-4 w-4 text-[var(--t-accent)]" />}
      subtitle={<span className="font-mono">{`${database}.${table}`}</span>}
      onClose={close}
      closeOnEscape={false}
      closeOnBackdrop={false}
      widthPx={560}
      footer={
        <>
          <span data-pending-count className="mr-auto self-center text-[12px] text-zinc-500">
            {pendingChangesText(queue.length)}
          </span>
          <DialogButton onClick={close}>Cancel</DialogButton>
          <DialogButton look="primary" busy={busy} disabled={busy || queue.length === 0} onClick={() => void apply()}>
            {busy ? "Applying…" : "Apply Changes"}
          </DialogButton>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-[12px]">
        <div className="flex flex-col rounded border border-[var(--t-border-subtle)]">
          {columns
            .filter((info) => !carried.dropped.has(info.name))
            .map((info) => (
              <div key={info.name} data-column-line={info.name} className="border-b border-[var(--t-border-subtle)] last:border-b-0">
                <div className="flex h-8 items-center gap-2 px-2">
                  <ColumnName current={serverName(carried, info.name)} renamedTo={renames.get(info.name)} dropped={dropped.has(info.name)} />
                  <span className="font-mono text-[11px] text-zinc-500">{info.dataType}</span>
                  {info.isPrimaryKey ? <Tag>PK</Tag> : info.isNullable ? <Tag>NULL</Tag> : null}
                  <div className="ml-auto flex items-center gap-0.5">{lineActions(info)}</div>
                </div>
                {retyping?.column === info.name && (
                  <RetypePanel
                    value={retyping}
                    onChange={(next) => setRetyping({ ...retyping, ...next })}
                    onApply={applyRetype}
                    onCancel={() => setRetyping(null)}
                  />
                )}
              </div>
            ))}
        </div>
        {adds.length > 0 && <QueuedAdds adds={adds} busy={busy} onRemove={(name) => setQueue(removeAdds(queue, name))} />}
        {formOpen ? (
          <NewColumnForm form={form} onChange={setForm} onAdd={addFromForm} onClose={() => setFormOpen(false)} />
        ) : (
          <button
            type="button"
            disabled={busy}
            onClick={() => setFormOpen(true)}
            className="flex w-full items-center justify-center gap-1.5 rounded border border-dashed border-[var(--t-border)] py-1.5 text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200 disabled:opacity-40"
          >
            <Plus className="h-3.5 w-3.5" />
            Add Column
          </button>
        )}
        {error !== null && (
          <div role="alert" className="flex items-start gap-2 rounded border border-red-500/30 bg-red-500/5 p-2 text-[#ef4444]">
            <CircleAlert className="mt-0.5 h-3.5 w-3.5 shrink-0" />
            <span className="min-w-0 break-words whitespace-pre-wrap select-text">{error}</span>
          </div>
        )}
      </div>
    </Dialog>
  );
}

function Tag({ children }: { children: ReactNode }) {
  return <span className="rounded bg-[var(--t-surface)] px-1 text-[10px] text-zinc-400">{children}</span>;
}

function ColumnName({ current, renamedTo, dropped }: { current: string; renamedTo: string | undefined; dropped: boolean }) {
  const struck = dropped || renamedTo !== undefined;
  return (
    <span data-column-name className="min-w-0 truncate font-mono text-zinc-200">
      {struck ? <s className="text-zinc-500">{current}</s> : current}
      {renamedTo !== undefined && (
        <>
          {" → "}
          {dropped ? <s className="text-zinc-500">{renamedTo}</s> : <span className="text-[var(--t-accent)]">{renamedTo}</span>}
        </>
      )}
    </span>
  );
}

function RenameBox(props: { text: string; onText: (text: string) => void; onConfirm: () => void; onCancel: () => void }) {
  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      props.onConfirm();
    } else if (event.key === "Escape") {
      event.preventDefault();
      props.onCancel();
    }
  };
  return (
    <>
      <input
        name="rename-column"
        autoFocus
        value={props.text}
        spellCheck={false}
        onChange={(event) => props.onText(event.target.value)}
        onKeyDown={onKey}
        className={`${fieldClass} h-6 w-40 font-mono`}
      />
      <button type="button" title="Confirm" onClick={props.onConfirm} className={`${iconButton} hover:text-green-400`}>
        <Check className="h-3.5 w-3.5" />
      </button>
      <button type="button" aria-label="Cancel rename" onClick={props.onCancel} className={iconButton}>
        <X className="h-3.5 w-3.5" />
      </button>
    </>
  );
}

function Checkbox({ checked, onChange, name }: { checked: boolean; onChange: (checked: boolean) => void; name: string }) {
  return (
    <label className="flex items-center gap-1.5 text-zinc-400">
      <input type="checkbox" name={name} checked={checked} onChange={(event) => onChange(event.target.checked)} />
      Nullable
    </label>
  );
}

function DefaultField({ value, onChange, name, placeholder }: { value: string; onChange: (value: string) => void; name: string; placeholder: string }) {
  return (
    <label className="flex items-center gap-1.5 text-zinc-400">
      Default
      <input
        name={name}
        value={value}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
        className={`${fieldClass} w-28 font-mono`}
      />
    </label>
  );
}

function RetypePanel(props: { value: Retype; onChange: (next: Partial<Retype>) => void; onApply: () => void; onCancel: () => void }) {
  const { types, custom } = typeChoices(props.value.dataType);
  return (
    <div data-retype-panel className="flex flex-col gap-2 border-t border-[var(--t-border-subtle)] bg-[var(--t-surface)]/40 px-3 py-2">
      <div className="text-[11px] font-semibold text-zinc-300">Modify type</div>
      <div data-retype-note className="text-[11px] text-zinc-500">
        The column keeps its default, auto-increment, comment, collation and other attributes unless changed here.
      </div>
      <div className="flex items-center gap-2">
        <select
          name="retype-type"
          value={custom === null ? props.value.dataType : CUSTOM_ENTRY}
          onChange={(event) => {
            if (event.target.value !== CUSTOM_ENTRY) props.onChange({ dataType: event.target.value });
          }}
          className={`${fieldClass} w-40 font-mono`}
        >
          {types.map((type) => (
            <option key={type} value={type}>
              {type}
            </option>
          ))}
          {custom !== null && <option value={CUSTOM_ENTRY}>{`${custom} (custom)`}</option>}
        </select>
        <input
          name="retype-custom"
          value={props.value.dataType}
          placeholder="Custom type"
          spellCheck={false}
          onChange={(event) => props.onChange({ dataType: event.target.value })}
          className={`${fieldClass} font-mono`}
        />
      </div>
      <div className="flex items-center gap-4">
        <Checkbox name="retype-nullable" checked={props.value.nullable} onChange={(nullable) => props.onChange({ nullable })} />
        <DefaultField
          name="retype-default"
          placeholder="unchanged"
          value={props.value.defaultValue}
          onChange={(defaultValue) => props.onChange({ defaultValue })}
        />
        <div className="ml-auto flex gap-2">
          <DialogButton onClick={props.onCancel}>Cancel</DialogButton>
          <DialogButton look="primary" onClick={props.onApply}>
            Apply Change
          </DialogButton>
        </div>
      </div>
    </div>
  );
}

function QueuedAdds({ adds, busy, onRemove }: { adds: Extract<ColumnChange, { type: "add" }>[]; busy: boolean; onRemove: (name: string) => void }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="text-[11px] font-semibold text-zinc-300">New Columns</div>
      {adds.map((add, index) => (
        <div key={`${add.name}\u0000${index}`} data-queued-add={add.name} className="flex h-7 items-center gap-2 rounded bg-green-500/5 px-2">
          <span className="font-mono text-green-400">{`+ ${add.name}`}</span>
          <span className="font-mono text-[11px] text-zinc-500">{add.dataType}</span>
          {add.nullable && <Tag>NULL</Tag>}
          {add.defaultValue !== "" && <span className="font-mono text-[11px] text-zinc-400">{`= ${add.defaultValue}`}</span>}
          <button type="button" aria-label={`Remove ${add.name}`} disabled={busy} onClick={() => onRemove(add.name)} className={`${iconButton} ml-auto`}>
            <X className="h-3.5 w-3.5" />
          </button>
        </div>
      ))}
    </div>
  );
}

function NewColumnForm(props: { form: ColumnDefinition; onChange: (form: ColumnDefinition) => void; onAdd: () => void; onClose: () => void }) {
  const { form } = props;
  const patch = (next: Partial<ColumnDefinition>) => props.onChange({ ...form, ...next });
  const onNameKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      props.onAdd();
    } else if (event.key === "Escape") {
      event.preventDefault();
      props.onClose();
    }
  };
  return (
    <div data-new-column-form className="flex flex-col gap-2 rounded border border-[var(--t-border)] p-3">
      <div className="text-[11px] font-semibold text-zinc-300">New Column</div>
      <div className="flex items-center gap-2">
        <input
          name="new-column-name"
          autoFocus
          value={form.name}
          placeholder="column_name"
          spellCheck={false}
          onChange={(event) => patch({ name: event.target.value })}
          onKeyDown={onNameKey}
          className={`${fieldClass} font-mono`}
        />
        <select
          name="new-column-type"
          value={form.dataType}
          onChange={(event) => patch({ dataType: event.target.value })}
          className={`${fieldClass} w-40 font-mono`}
        >
          {EDIT_COLUMN_TYPES.map((type) => (
            <option key={type} value={type}>
              {type}
            </option>
          ))}
        </select>
      </div>
      <div className="flex items-center gap-4">
        <Checkbox name="new-column-nullable" checked={form.nullable} onChange={(nullable) => patch({ nullable })} />
        <DefaultField name="new-column-default" placeholder="none" value={form.defaultValue} onChange={(defaultValue) => patch({ defaultValue })} />
        <div className="ml-auto flex gap-2">
          <DialogButton onClick={props.onClose}>Cancel</DialogButton>
          <DialogButton look="primary" disabled={form.name.trim() === ""} onClick={props.onAdd}>
            Add Column
          </DialogButton>
        </div>
      </div>
    </div>
  );
}
