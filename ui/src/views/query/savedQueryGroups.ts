// The saved list's grouping, search and rename rules, apart from the list so
// they are tested alone.
import type { SavedQuery } from "../../stores/savedQueryStore";

export interface SavedQueryGroup {
  connectionId: string;
  queries: SavedQuery[];
}

type SavedQueryListing = { state: "none" } | { state: "no-results" } | { state: "groups"; groups: SavedQueryGroup[] };

function matches(record: SavedQuery, search: string): boolean {
  const needle = search.toLowerCase();
  return record.name.toLowerCase().includes(needle) || record.query.toLowerCase().includes(needle);
}

// Groups come in the order of their first kept query, so the group of the
// newest one leads; inside a group the list's own order (newest first) holds.
export function savedQueryListing(saved: readonly SavedQuery[], search: string): SavedQueryListing {
  if (saved.length === 0) return { state: "none" };
  const kept = search === "" ? saved : saved.filter((record) => matches(record, search));
  if (kept.length === 0) return { state: "no-results" };
  const groups = new Map<string, SavedQuery[]>();
  for (const record of kept) {
    const group = groups.get(record.connectionId);
    if (group) group.push(record);
    else groups.set(record.connectionId, [record]);
  }
  return { state: "groups", groups: [...groups].map(([connectionId, queries]) => ({ connectionId, queries })) };
}

// The new name a rename field's text gives, or null when nothing changes:
// blanks, or the same name once trimmed.
export function renamedTo(current: string, typed: string): string | null {
  const name = typed.trim();
  return name === "" || name === current ? null : name;
}
