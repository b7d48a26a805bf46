// How the connection list orders saved connections: ungrouped first, then
// one group per trimmed group name, in the order the names first occur.
import type { SavedConnection } from "../../stores/connectionStore";

interface ConnectionGroupRecords {
  name: string;
  records: SavedConnection[];
}

interface GroupedConnections {
  ungrouped: SavedConnection[];
  groups: ConnectionGroupRecords[];
}

export function groupConnections(saved: readonly SavedConnection[]): GroupedConnections {
  const ungrouped: SavedConnection[] = [];
  // A Map keeps first-seen order even for names made of digits.
  const groups = new Map<string, SavedConnection[]>();
  for (const record of saved) {
    const name = typeof record.group === "string" ? record.group.trim() : "";
    if (name === "") {
      ungrouped.push(record);
      continue;
    }
    const members = groups.get(name);
    if (members) members.push(record);
    else groups.set(name, [record]);
  }
  return { ungrouped, groups: [...groups].map(([name, records]) => ({ name, records })) };
}

// The first `limit` rows in the list's order: the groups after the one where
// the rows run out are left out, and that group keeps only its first rows.
export function firstRows(grouped: GroupedConnections, limit: number): GroupedConnections {
  const ungrouped = grouped.ungrouped.slice(0, limit);
  let left = limit - ungrouped.length;
  const groups: ConnectionGroupRecords[] = [];
  for (const group of grouped.groups) {
    if (left <= 0) break;
    const records = group.records.slice(0, left);
    groups.push({ name: group.name, records });
    left -= records.length;
  }
  return { ungrouped, groups };
}
