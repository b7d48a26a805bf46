// Drops or empties a table once the user has typed its exact name.
import { AlertTriangle, Eraser, Trash2 } from "lucide-react";
import { useState } from "react";
import { buildDropTruncateSql, type DropTruncateOperation } from "../../lib/ddl/tableStatements";
import type { DriverType } from "../../lib/bridge/types";
import { ConfirmStatementDialog, StatementToRun } from "./ConfirmStatementDialog";
import { fieldClass } from "./controls";
import { useStatementRun } from "./useStatementRun";

interface DropTruncateDialogProps {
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

  return (
    <ConfirmStatementDialog
      title={title}
      subtitle={`${database} / ${tableName}`}
      titleIcon={operation === "drop" ? <Trash2 className="h-4 w-4" /> : <Eraser className="h-4 w-4" />}
      titleClassName={operation === "drop" ? "text-red-400" : "text-amber-400"}
      actionLabel={title}
      actionLook={operation === "drop" ? "danger" : "warning"}
      ready={confirmed}
      busy={busy}
      error={error}
      onRun={() => void run(statement)}
      onClose={onClose}
    >
      <div className={`flex items-start gap-2 rounded border p-2 ${tone}`}>
        <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0" />
        <span>{WARNINGS[operation]}</span>
      </div>
      <StatementToRun statement={statement} />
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
    </ConfirmStatementDialog>
  );
}
