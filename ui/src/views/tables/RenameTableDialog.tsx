// Renames a table within its database.
import { useEffect, useRef, useState } from "react";
import { buildRenameTableSql } from "../../lib/ddl/tableStatements";
import { identifierProblem } from "../../lib/ddl/identifiers";
import type { DriverType } from "../../lib/bridge/types";
import { ConfirmStatementDialog, StatementToRun } from "./ConfirmStatementDialog";
import { fieldClass } from "./controls";
import { useStatementRun } from "./useStatementRun";

interface RenameTableDialogProps {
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

  return (
    <ConfirmStatementDialog
      title="Rename table"
      subtitle={`${database} / ${tableName}`}
      actionLabel="Rename"
      actionLook="primary"
      ready={usable}
      busy={busy}
      error={error}
      onRun={() => void run(statement, identifierProblem(driver, trimmed, "table"))}
      onClose={onClose}
    >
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
      {usable && <StatementToRun statement={statement} />}
    </ConfirmStatementDialog>
  );
}
