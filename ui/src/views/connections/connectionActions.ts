// What the connection list does on connect, disconnect and remove: the
// connection store, then the object tree and the tabs that follow from it.
import { useConnectionStore, type SavedConnection } from "../../stores/connectionStore";
import { useSchemaStore } from "../../stores/schemaStore";
import { queryTabDatabase } from "../../stores/queryTabDatabase";
import { useTabStore } from "../../stores/tabStore";

// Rejects with the connect's error; the store keeps its text for display.
async function openConnection(record: SavedConnection): Promise<void> {
  await useConnectionStore.getState().connect(record);
  // The reply of a connection removed while it connected was dropped.
  if (!useConnectionStore.getState().activeIds.includes(record.id)) return;
  await useSchemaStore.getState().loadDatabases(record.id);
  useTabStore.getState().addTab(record.id, `Query - ${record.name}`, queryTabDatabase(record.id, record.database));
}

// The list takes no notice of a failed connect: its text is shown from the
// store's `error`.
export function openConnectionFromList(record: SavedConnection): void {
  openConnection(record).catch(() => undefined);
}

export async function closeConnection(id: string): Promise<void> {
  await useConnectionStore.getState().disconnect(id);
  useSchemaStore.getState().removeConnection(id);
}

export async function removeConnection(record: SavedConnection): Promise<void> {
  if (useConnectionStore.getState().activeIds.includes(record.id)) await closeConnection(record.id);
  useConnectionStore.getState().removeSaved(record.id);
}
