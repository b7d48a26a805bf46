// The Edit Columns run: the queue sent one change at a time, what it carried
// out kept across runs, and the tab told once the table changed.
import { useRef, useState, type Dispatch, type SetStateAction } from "react";
import * as commands from "../../lib/bridge/commands";
import { useSchemaStore } from "../../stores/schemaStore";
import { NOTHING_CARRIED, runColumnChanges, treeHasColumns, withoutCarriedOut, type CarriedChanges, type ColumnChange, type ColumnTable } from "./columnQueue";

// The object tree keeps a table's columns until they are loaded again; after
// a change on the server it would show columns that are gone.
function reloadTreeColumns(table: ColumnTable) {
  const schema = useSchemaStore.getState();
  if (treeHasColumns(schema.schemas, table)) void schema.loadColumns(table.connectionId, table.database, table.table);
}

interface RunCallbacks {
  onClose: () => void;
  // Once, after the table changed on the server.
  onChanged: (carried: CarriedChanges) => void;
  // After a run that carried out at least one change.
  onCarriedOut: () => void;
}

export function useColumnRun(target: ColumnTable, queue: ColumnChange[], setQueue: Dispatch<SetStateAction<ColumnChange[]>>, callbacks: RunCallbacks) {
  const [carried, setCarried] = useState<CarriedChanges>(NOTHING_CARRIED);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // Set once a run changed the table on the server; the tab reloads when the
  // dialog closes, so the grid never shows what is gone.
  const changedServer = useRef(false);
  const closed = useRef(false);
  // Guards against a second run starting before the busy flag is drawn.
  const running = useRef(false);

  const close = () => {
    closed.current = true;
    if (!running.current && changedServer.current) callbacks.onChanged(carried);
    callbacks.onClose();
  };

  const run = async () => {
    if (running.current || queue.length === 0) return;
    running.current = true;
    setBusy(true);
    setError(null);
    const outcome = await runColumnChanges(commands, target, queue, carried);
    if (outcome.carriedOut.length > 0) {
      changedServer.current = true;
      reloadTreeColumns(target);
      callbacks.onCarriedOut();
    }
    setQueue((current) => withoutCarriedOut(current, outcome.carriedOut));
    setCarried(outcome.carried);
    running.current = false;
    setBusy(false);
    if (outcome.error === null) {
      callbacks.onChanged(outcome.carried);
      callbacks.onClose();
      return;
    }
    setError(outcome.error);
    if (closed.current && changedServer.current) callbacks.onChanged(outcome.carried);
  };

  return { carried, error, busy, running, close, run };
}
