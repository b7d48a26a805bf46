// Renames a table within its database.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { buildRenameTableSql } from "../../lib/ddl/tableStatements";
import type { DriverType } from "../../lib/types";
import { Dialog } from "../common/Dialog";
import { DialogButton, fieldClass } from "./controls";
import { useStatementRun } from "./useStatementRun";

export interface RenameTableDialogProps {
  connectionId: string;
  database: string;
  tableName: string;
  driver: DriverType;
  onClose: () => void;
}

export function RenameTableDialog({ connectionId, database, tableName, driver, onClose }: RenameTableDialogProps) {
  const [newName, setNewName] = useState(tableName);
  const { busy, error, run } = useStatementRun(connectionId, database, onClose);
  const field = useRef<HTMLInputElement>(null);
  const trimmed = newName.trim();
  const usable = trimmed !== "" && trimmed !== tableName;
  const statement = usable ? buildRenameTableSql(driver, database, tableName, trimmed) : "";

  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);

  const start = () => {
    if (usable && !busy) void run(statement);
  };
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      start();
    } else if (event.key === "Escape") {
      onClose();
    }
  };

  return (
    <Dialog
      title="Rename table"
      subtitle={`${database} / ${tableName}`}
      onClose={onClose}
      closeOnEscape={false}
      onPanelKeyDown={onKey}
      footer={
        <>
          <DialogButton onClick={onClose}>Cancel</DialogButton>
          <DialogButton look="primary" busy={busy} disabled={!usable || busy} onClick={start}>
            Rename
          </DialogButton>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-[12px]">
        <label className="flex flex-col gap-1 text-zinc-400">
          New table name
          <input
            ref={field}
            name="new-table-name"
            value={newName}
            spellCheck={false}
            onChange={(event) => setNewName(event.target.value)}
            className={`${fieldClass} font-mono`}
          />
        </label>
        {usable && (
          <div>
            <div className="mb-1 text-zinc-400">SQL to execute</div>
            <pre data-testid="statement" className="rounded bg-[var(--t-surface)] p-2 font-mono break-words whitespace-pre-wrap text-zinc-200 select-text">
              {statement}
            </pre>
          </div>
        )}
        {error !== null && (
          <pre role="alert" className="font-mono break-words whitespace-pre-wrap text-[#ef4444] select-text">
            {error}
          </pre>
        )}
      </div>
    </Dialog>
  );
}
