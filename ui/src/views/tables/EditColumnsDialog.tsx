// Queues column changes on the open table and sends them one at a time when
// the user applies them. Whatever a driver refuses is shown as it answered.
import { CircleAlert, Check, Columns3, Pencil, Plus, Trash2, Type, Undo2, X } from "lucide-react";
import { useState, type KeyboardEvent, type ReactNode } from "react";
import type { ColumnInfo, DriverType } from "../../lib/bridge/types";
import { retypeEffect } from "../../lib/ddl/columnTypes";
import { Dialog } from "../common/Dialog";
import { DefaultField, NullableCheckbox } from "./columnFields";
import { DialogButton, fieldClass } from "./controls";
import { NarrowingQuestion, narrowedColumn, type NarrowedColumn } from "./NarrowingQuestion";
import { RetypePanel, type Retype } from "./RetypePanel";
import { useColumnRun } from "./useColumnRun";
import { useColumnTypes } from "./useColumnTypes";
import {
  DEFAULT_NEW_COLUMN_TYPE,
  EDIT_COLUMN_TYPES,
  droppedNames,
  pendingChangesText,
  queueAdd,
  queueDrop,
  queueRename,
  queueRetype,
  removeAdds,
  renameMap,
  serverName,
  undoDrop,
  valueChangingRetypes,
  type CarriedChanges,
  type ColumnChange,
  type ColumnDefinition,
} from "./columnQueue";

interface EditColumnsDialogProps {
  connectionId: string;
  // Undefined when the connection's record is gone: the catalog's type names
  // then stand in for the full types.
  driver?: DriverType;
  database: string;
  table: string;
  columns: ColumnInfo[];
  onClose: () => void;
  // Once, after the table changed on the server: what was carried out on the
  // columns the dialog opened with.
  onChanged: (carried: CarriedChanges) => void;
}

const EMPTY_FORM: ColumnDefinition = { name: "", dataType: DEFAULT_NEW_COLUMN_TYPE, nullable: true, defaultValue: "" };

const iconButton =
  "rounded p-1 text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200 disabled:pointer-events-none disabled:opacity-40";

export function EditColumnsDialog({ connectionId, driver, database, table, columns, onClose, onChanged }: EditColumnsDialogProps) {
  const [queue, setQueue] = useState<ColumnChange[]>([]);
  const [renaming, setRenaming] = useState<{ column: string; text: string } | null>(null);
  const [retyping, setRetyping] = useState<({ column: string } & Retype) | null>(null);
  const [narrowed, setNarrowed] = useState<NarrowedColumn[] | null>(null);
  // A run that changed the table reads its types again.
  const [typeReads, setTypeReads] = useState(0);
  const columnTypes = useColumnTypes(connectionId, driver, database, table, typeReads);
  const { carried, error, busy, running, close, run } = useColumnRun({ connectionId, database, table }, queue, setQueue, {
    onClose,
    onChanged,
    onCarriedOut: () => setTypeReads((count) => count + 1),
  });

  const dropped = droppedNames(queue);
  const renames = renameMap(queue);
  const adds = queue.filter((change) => change.type === "add");
  const storedType = (column: string) => columnTypes.types?.get(serverName(carried, column)) ?? columns.find((info) => info.name === column)?.dataType ?? "";

  // Retypes that may change stored values wait for the user's word, with
  // what they run.
  const apply = () => {
    if (running.current || queue.length === 0) return;
    const narrowing = valueChangingRetypes(driver, queue, storedType);
    if (narrowing.length === 0 || driver === undefined) return void run();
    setNarrowed(narrowing.map((change) => narrowedColumn({ driver, database, table }, serverName(carried, change.name), storedType(change.name), change, columnTypes.definitions)));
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
    setRetyping({ column: info.name, dataType: storedType(info.name), nullable: info.isNullable, defaultValue: "" });
  };
  const applyRetype = (info: ColumnInfo) => {
    if (!retyping) return;
    setQueue(queueRetype(queue, retyping.column, { dataType: storedType(info.name), nullable: info.isNullable }, retyping));
    setRetyping(null);
  };

  const lineActions = (info: ColumnInfo): ReactNode => (
    <LineActions
      info={info}
      busy={busy}
      typesKnown={columnTypes.types !== null}
      dropped={dropped.has(info.name)}
      renaming={renaming?.column === info.name ? renaming : null}
      onUndoDrop={() => setQueue(undoDrop(queue, info.name))}
      onRenameText={(text) => setRenaming({ column: info.name, text })}
      onConfirmRename={confirmRename}
      onCancelRename={() => setRenaming(null)}
      onRetype={() => toggleRetype(info)}
      onRename={() => startRename(info.name)}
      onDrop={() => setQueue(queueDrop(queue, info.name))}
    />
  );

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
          <DialogButton look="primary" busy={busy} disabled={busy || queue.length === 0} onClick={apply}>
            {busy ? "Applying…" : "Apply Changes"}
          </DialogButton>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-[12px]">
        <ColumnLines
          columns={columns.filter((info) => !carried.dropped.has(info.name))}
          line={(info) => (
            <>
              <ColumnName current={serverName(carried, info.name)} renamedTo={renames.get(info.name)} dropped={dropped.has(info.name)} />
              <span className="font-mono text-[11px] text-zinc-500">{info.dataType}</span>
              {info.isPrimaryKey ? <Tag>PK</Tag> : info.isNullable ? <Tag>NULL</Tag> : null}
              <div className="ml-auto flex items-center gap-0.5">{lineActions(info)}</div>
            </>
          )}
          panel={(info) =>
            retyping?.column === info.name && (
              <RetypePanel
                value={retyping}
                readError={columnTypes.error}
                onChange={(next) => setRetyping({ ...retyping, ...next })}
                onApply={() => applyRetype(info)}
                onCancel={() => setRetyping(null)}
              />
            )
          }
        />
        {adds.length > 0 && <QueuedAdds adds={adds} busy={busy} onRemove={(name) => setQueue(removeAdds(queue, name))} />}
        <NewColumnSection
          busy={busy}
          onAdd={(form) => {
            const next = queueAdd(queue, form);
            if (next) setQueue(next);
            return next !== null;
          }}
        />
        {error !== null && <ErrorBanner text={error} />}
      </div>
      {narrowed !== null && (
        <NarrowingQuestion
          narrowed={narrowed}
          effect={driver === undefined ? null : retypeEffect(driver)}
          onAnswer={(go) => {
            setNarrowed(null);
            if (go) void run();
          }}
        />
      )}
    </Dialog>
  );
}

function ColumnLines({ columns, line, panel }: { columns: ColumnInfo[]; line: (info: ColumnInfo) => ReactNode; panel: (info: ColumnInfo) => ReactNode }) {
  return (
    <div className="flex flex-col rounded border border-[var(--t-border-subtle)]">
      {columns.map((info) => (
        <div key={info.name} data-column-line={info.name} className="border-b border-[var(--t-border-subtle)] last:border-b-0">
          <div className="flex h-8 items-center gap-2 px-2">{line(info)}</div>
          {panel(info)}
        </div>
      ))}
    </div>
  );
}

// The form keeps what was typed while it is closed, until a column is added.
function NewColumnSection({ busy, onAdd }: { busy: boolean; onAdd: (form: ColumnDefinition) => boolean }) {
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState<ColumnDefinition>(EMPTY_FORM);
  const add = () => {
    if (!onAdd(form)) return;
    setForm(EMPTY_FORM);
    setOpen(false);
  };
  if (!open) return <AddColumnButton busy={busy} onClick={() => setOpen(true)} />;
  return <NewColumnForm form={form} onChange={setForm} onAdd={add} onClose={() => setOpen(false)} />;
}

function AddColumnButton({ busy, onClick }: { busy: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      disabled={busy}
      onClick={onClick}
      className="flex w-full items-center justify-center gap-1.5 rounded border border-dashed border-[var(--t-border)] py-1.5 text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200 disabled:opacity-40"
    >
      <Plus className="h-3.5 w-3.5" />
      Add Column
    </button>
  );
}

function ErrorBanner({ text }: { text: string }) {
  return (
    <div role="alert" className="flex items-start gap-2 rounded border border-red-500/30 bg-red-500/5 p-2 text-[#ef4444]">
      <CircleAlert className="mt-0.5 h-3.5 w-3.5 shrink-0" />
      <span className="min-w-0 break-words whitespace-pre-wrap select-text">{text}</span>
    </div>
  );
}

interface LineActionsProps {
  info: ColumnInfo;
  busy: boolean;
  // The full types are read: a retype can start from the column's own.
  typesKnown: boolean;
  dropped: boolean;
  renaming: { text: string } | null;
  onUndoDrop: () => void;
  onRenameText: (text: string) => void;
  onConfirmRename: () => void;
  onCancelRename: () => void;
  onRetype: () => void;
  onRename: () => void;
  onDrop: () => void;
}

function LineActions(props: LineActionsProps) {
  const { info, busy } = props;
  if (info.isPrimaryKey) return null;
  if (props.dropped) {
    return (
      <button type="button" disabled={busy} onClick={props.onUndoDrop} className={`${iconButton} flex items-center gap-1 text-[11px]`}>
        <Undo2 className="h-3 w-3" />
        Undo
      </button>
    );
  }
  if (props.renaming) {
    return <RenameBox text={props.renaming.text} onText={props.onRenameText} onConfirm={props.onConfirmRename} onCancel={props.onCancelRename} />;
  }
  return (
    <>
      <button type="button" title="Modify type" disabled={busy || !props.typesKnown} onClick={props.onRetype} className={iconButton}>
        <Type className="h-3.5 w-3.5" />
      </button>
      <button type="button" title="Rename" disabled={busy} onClick={props.onRename} className={iconButton}>
        <Pencil className="h-3.5 w-3.5" />
      </button>
      <button type="button" title="Drop column" disabled={busy} onClick={props.onDrop} className={`${iconButton} hover:text-red-400`}>
        <Trash2 className="h-3.5 w-3.5" />
      </button>
    </>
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
        <NullableCheckbox name="new-column-nullable" checked={form.nullable} onChange={(nullable) => patch({ nullable })} />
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
