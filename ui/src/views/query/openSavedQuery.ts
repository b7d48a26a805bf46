// Opening a saved query: connecting its connection first if need be, then
// the tab it is linked to, an empty one, or a new one.
import { useConnectionStore } from "../../stores/connectionStore";
import type { SavedQuery } from "../../stores/savedQueryStore";
import { useSchemaStore } from "../../stores/schemaStore";
import { queryTabDatabase } from "../../stores/queryTabDatabase";
import { useTabStore } from "../../stores/tabStore";
import { isBlank } from "./savedQueryLinks";

// Connects the saved query's connection when it is not open. False when it
// cannot be opened (no such saved connection, or the connect failed).
async function ensureOpen(connectionId: string, onConnecting: (connecting: boolean) => void): Promise<boolean> {
  const connections = useConnectionStore.getState();
  if (connections.activeIds.includes(connectionId)) return true;
  const record = connections.saved.find((candidate) => candidate.id === connectionId);
  if (!record) return false;
  onConnecting(true);
  try {
    await connections.connect(record);
    await useSchemaStore.getState().loadDatabases(connectionId);
    return true;
  } catch {
    return false;
  } finally {
    onConnecting(false);
  }
}

// A tab already linked to it is shown; an empty unlinked query tab of the
// same connection takes it; otherwise it gets a tab of its own.
export async function openSavedQuery(query: SavedQuery, onConnecting: (connecting: boolean) => void): Promise<void> {
  if (!(await ensureOpen(query.connectionId, onConnecting))) return;
  const tabs = useTabStore.getState();
  const linked = tabs.tabs.find((tab) => tab.savedQueryId === query.id);
  if (linked) {
    tabs.setActiveTab(linked.id);
    return;
  }
  const active = tabs.tabs.find((tab) => tab.id === tabs.activeTabId);
  const fillsActive =
    active?.mode === "query" && active.connectionId === query.connectionId && !active.savedQueryId && isBlank(active.query);
  if (!fillsActive) {
    const database = query.database ?? useConnectionStore.getState().activeConfigs[query.connectionId]?.database;
    tabs.addTab(query.connectionId, query.name, queryTabDatabase(query.connectionId, database));
  }
  const target = useTabStore.getState().activeTabId;
  if (target === null) return;
  useTabStore.getState().updateQuery(target, query.query);
  useTabStore.getState().setTabSavedQueryId(target, query.id);
}
