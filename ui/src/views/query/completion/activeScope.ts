// The completion scope of whatever tab is active, read from the stores.
import { useSchemaStore } from "../../../stores/schemaStore";
import { useTabStore } from "../../../stores/tabStore";
import type { CompletionScope } from "./schemaLookups";

const NOTHING: CompletionScope = { databases: [], database: undefined };

// Read at each request: one registration of the providers serves every tab.
export function activeCompletionScope(): CompletionScope {
  const { tabs, activeTabId } = useTabStore.getState();
  const tab = tabs.find((candidate) => candidate.id === activeTabId);
  if (!tab) return NOTHING;
  return { databases: useSchemaStore.getState().getNodes(tab.connectionId), database: tab.database };
}
