// Runs one statement of a table dialog: on success the database's tables are
// reloaded and the dialog closes; a refusal is kept for the dialog to show.
import { useState } from "react";
import { executeQuery } from "../../lib/bridge/commands";
import { errorText } from "../../lib/bridge/errorText";
import { useSchemaStore } from "../../stores/schemaStore";

export function useStatementRun(connectionId: string, database: string, onClose: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // `refusal`: the page's own reason not to send the statement, shown instead.
  const run = async (statement: string, refusal: string | null = null) => {
    if (refusal !== null) {
      setError(refusal);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      await executeQuery(connectionId, statement, database);
    } catch (reason) {
      setError(errorText(reason));
      setBusy(false);
      return;
    }
    await useSchemaStore.getState().loadTables(connectionId, database);
    onClose();
  };
  return { busy, error, run };
}
