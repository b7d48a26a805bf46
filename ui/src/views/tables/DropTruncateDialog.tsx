// Drops or empties a table once the user has typed its exact name.
import { AlertTriangle, Eraser, Trash2 } from "lucide-react";
import type { KeyboardEvent } from "react";
import { useState } from "react";
import { buildDropTruncateSql, type DropTruncateOperation } from "../../lib/ddl/tableStatements";
import type { DriverType } from "../../lib/types";
import { Dialog } from "../common/Dialog";
import { DialogButton, fieldClass } from "./controls";
import { useStatementRun } from "./useStatementRun";

export interface DropTruncateDialogProps {
  connectionId: string;
  database: string;
  tableName: string;
  operation: DropTruncateOperation;
  driver: DriverType;
  onClose: () => void;
}

const WARNINGS: Record<DropTruncateOperation, string> = {
  drop: "This will permanently delete the table and all its data. This action cannot be undone.",
  truncate: "This will permanently delete all rows in the table. The table structure will be preserved.",
};

export function DropTruncateDialog({ connectionId, database, tableName, operation, driver, onClose }: DropTruncateDialogProps) {
  const [confirmation, setConfirmation] = useState("");
  const { busy, error, run } = useStatementRun(connectionId, database, onClose);
  const statement = buildDropTruncateSql(operation, driver, database, tableName);
  const title = operation === "drop" ? "Drop table" : "Truncate table";
  // Exactly the name: no trimming, letter case counts.
  const confirmed = confirmation === tableName;
  const tone = operation === "drop" ? "text-red-400 border-red-500/40 bg-red-500/10" : "text-amber-400 border-amber-500/40 bg-amber-500/10";
  const outline = confirmation === "" ? "" : confirmed ? "!border-green-500" : "!border-red-500";

  const start = () => {
    if (confirmed && !busy) void run(statement);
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
      title={title}
      subtitle={`${database} / ${tableName}`}
      onClose={onClose}
      closeOnEscape={false}
      onPanelKeyDown={onKey}
      titleIcon={operation === "drop" ? <Trash2 className="h-4 w-4" /> : <Eraser className="h-4 w-4" />}
      titleClassName={operation === "drop" ? "text-red-400" : "text-amber-400"}
      footer={
        <>
          <DialogButton onClick={onClose}>Cancel</DialogButton>
          <DialogButton look={operation === "drop" ? "danger" : "warning"} busy={busy} disabled={!confirmed || busy} onClick={start}>
            {title}
          </DialogButton>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-[12px]">
        <div className={`flex items-start gap-2 rounded border p-2 ${tone}`}>
          <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" />
          <span>{WARNINGS[operation]}</span>
        </div>
        <div>
          <div className="mb-1 text-zinc-400">SQL to execute</div>
          <pre data-testid="statement" className="rounded bg-[var(--t-surface)] p-2 font-mono break-words whitespace-pre-wrap text-zinc-200 select-text">
            {statement}
          </pre>
        </div>
        <label className="flex flex-col gap-1 text-zinc-400">
          <span>
            Type <strong className="font-mono text-zinc-100">{tableName}</strong> to confirm
          </span>
          <input
            name="confirm-name"
            autoFocus
            value={confirmation}
            placeholder={tableName}
            spellCheck={false}
            onChange={(event) => setConfirmation(event.target.value)}
            className={`${fieldClass} font-mono ${outline}`}
          />
        </label>
        {error !== null && (
          <pre role="alert" className="font-mono break-words whitespace-pre-wrap text-[#ef4444] select-text">
            {error}
          </pre>
        )}
      </div>
    </Dialog>
  );
}
