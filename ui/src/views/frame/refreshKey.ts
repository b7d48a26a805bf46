// What F5 does to the active tab, apart from the key handling so it is tested
// without a window.
import type { ActiveEditor } from "../../lib/editor/activeEditor";
import type { Tab } from "../../stores/tabStore";

interface RunOperations {
  refreshTableTab: (id: string) => unknown;
  executeQuery: (id: string) => unknown;
  executeQueryWithText: (id: string, text: string) => unknown;
}

// F5 on the active tab: a table tab fetches its page again; a query tab runs
// the editor's selection when it holds more than blanks, else its whole text.
export function runActiveTab(
  tabs: readonly Tab[],
  activeTabId: string | null,
  editor: ActiveEditor | null,
  operations: RunOperations,
): void {
  const tab = activeTabId === null ? undefined : tabs.find((candidate) => candidate.id === activeTabId);
  if (!tab) return;
  if (tab.mode === "table") {
    void operations.refreshTableTab(tab.id);
    return;
  }
  const selection = editor?.selectedText() ?? "";
  if (selection.trim() !== "") void operations.executeQueryWithText(tab.id, selection);
  else void operations.executeQuery(tab.id);
}
