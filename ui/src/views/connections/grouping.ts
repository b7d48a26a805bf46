// How the connection list orders saved connections: ungrouped first, then
// one group per trimmed group name, in the order the names first occur.
import type { SavedConnection } from "../../stores/connectionStore";

export interface ConnectionGroupRecords {
  name: string;
  records: SavedConnection[];
}

export interface GroupedConnections {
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
