// Pending edits the page shown does not draw: their record is on another
// page, or was deleted meanwhile (an Apply then fails on it, and it stays).
// Listed, each can still be seen and dropped.
import { parseEditKey, rowIdentity, rowPositionsByIdentity } from "../../../lib/cells/editKeys";
import type { PendingEdits } from "../../../lib/cells/pendingChanges";
import type { QueryResult } from "../../../lib/bridge/types";
import { valueToText } from "../../../lib/cells/valueText";

interface OffPageEdit {
  editKey: string;
  text: string;
}

// The same rule as the cells drawn: the record on the page by its key, the
// column by its name.
export function offPageEdits(edits: PendingEdits | undefined, result: QueryResult): OffPageEdit[] {
  const entries = Object.entries(edits ?? {});
  if (entries.length === 0) return [];
  const rows = rowPositionsByIdentity(result);
  const columns = new Set(result.columns.map((column) => column.name));
  return entries.flatMap(([editKey, typed]) => {
    const { keyValues, columnName } = parseEditKey(editKey);
    if (rows.has(rowIdentity(keyValues)) && columns.has(columnName)) return [];
    const record = Object.entries(keyValues)
      .map(([name, value]) => `${name} = ${value === null ? "NULL" : valueToText(value)}`)
      .join(", ");
    return [{ editKey, text: `Row ${record}, ${columnName}: ${typed === null ? "NULL" : `"${typed}"`}` }];
  });
}

export function offPageHeading(count: number): string {
  const edits = count === 1 ? "1 pending edit is of a row" : `${count} pending edits are of rows`;
  return `${edits} this page does not show: on another page, or deleted meanwhile.`;
}
