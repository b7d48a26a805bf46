// Edits made on a value that changed since the page was read (another tab,
// another user): before an Apply writes them, each edited record is read
// again by its key and every edited cell compared with the value the page
// shows. A cell that changed meanwhile is not written; it stays pending and
// is listed, for the user to keep (the next Apply writes it over the newer
// value, which the reload after this Apply shows) or to drop.
import { stringifyJson } from "../../../lib/bridge/exactJson";
import { parseEditKey, rowIdentity, rowPositionsByIdentity, type KeyValues } from "../../../lib/cells/editKeys";
import type { FilterCondition, JsonObject, JsonValue, QueryResult } from "../../../lib/bridge/types";
import { valueToText } from "../../../lib/cells/valueText";
import { columnRecord } from "../../../lib/cells/columnRecords";
import type { StaleCell, UpdateStep } from "../../../lib/cells/pendingChanges";

export type { StaleCell };

// Reads one record by its key: the page of at most two rows that match.
export type ReadRecord = (filters: FilterCondition[]) => Promise<QueryResult>;

const sameValue = (a: JsonValue | undefined, b: JsonValue | undefined) => stringifyJson(a ?? null) === stringifyJson(b ?? null);

export const keyFilters = (primaryKey: KeyValues): FilterCondition[] =>
  Object.entries(primaryKey).map(([column, value]) => ({ logic: "AND", column, operator: "eq", value: valueToText(value) }));

function cellOf(result: QueryResult, row: number, column: string): JsonValue | undefined {
  const col = result.columns.findIndex((entry) => entry.name === column);
  return col < 0 ? undefined : result.rows.cell(row, col);
}

// The edited cells of `update` whose stored value is no longer the one the
// page shows. A record the key no longer finds exactly once is left to the
// update itself, which refuses it.
export async function staleCellsOf(update: UpdateStep, page: QueryResult, read: ReadRecord): Promise<StaleCell[]> {
  const position = rowPositionsByIdentity(page).get(rowIdentity(update.primaryKey));
  if (position === undefined) return [];
  const stored = await read(keyFilters(update.primaryKey));
  if (stored.rows.length !== 1) return [];
  const stale: StaleCell[] = [];
  for (const editKey of Object.keys(update.sent)) {
    const column = parseEditKey(editKey).columnName;
    const shown = cellOf(page, position, column);
    const now = cellOf(stored, 0, column);
    if (shown === undefined || now === undefined || sameValue(shown, now)) continue;
    stale.push({ editKey, rowNumber: position + 1, column, shown, now });
  }
  return stale;
}

// The update without its stale cells: null when none is left to write.
export function withoutStale(update: UpdateStep, stale: StaleCell[]): UpdateStep | null {
  const gone = new Set(stale.map((cell) => cell.editKey));
  if (gone.size === 0) return update;
  const data: JsonObject = columnRecord();
  const sent: Record<string, string | null> = {};
  for (const [key, text] of Object.entries(update.sent)) {
    if (gone.has(key)) continue;
    const column = parseEditKey(key).columnName;
    data[column] = update.data[column];
    sent[key] = text;
  }
  return Object.keys(data).length === 0 ? null : { ...update, data, sent };
}

const shownText = (value: JsonValue) => (value === null ? "NULL" : valueToText(value));

export function staleCellText(cell: StaleCell): string {
  return `Row ${cell.rowNumber}, ${cell.column}: changed meanwhile from "${shownText(cell.shown)}" to "${shownText(cell.now)}"`;
}

export const STALE_HEADING = "Not written, as these cells changed since the page was read. Keep your edit to write it over the newer value at the next Apply, or drop it.";
