// Whether a tab holds a saved query, and whether its text has moved from it.
import type { SavedQuery } from "../../stores/savedQueryStore";
import type { Tab } from "../../stores/tabStore";

export const isBlank = (text: string | undefined) => (text ?? "").trim() === "";

// The saved query a tab is linked to; none once that query has been deleted.
export function linkedQuery(saved: readonly SavedQuery[], tab: Tab | undefined): SavedQuery | undefined {
  if (!tab?.savedQueryId) return undefined;
  return saved.find((record) => record.id === tab.savedQueryId);
}

export function isChanged(linked: SavedQuery | undefined, tab: Tab | undefined): boolean {
  return linked !== undefined && tab !== undefined && tab.query !== linked.query;
}
