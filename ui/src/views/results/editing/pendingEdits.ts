// Pending cell edits and insert rows of a table tab: the commits of the
// editors, the bulk sets, the insert rows and how edits find their cells on
// the page shown. Every change starts from the tab's current value and
// returns a new map or list.
import { storedCellShownOnly } from "../../../lib/drivers";
import type { ColumnInfo, DriverType, JsonValue, QueryResult } from "../../../lib/bridge/types";
import { editTextToValue, valueToText } from "../../../lib/cells/valueText";
import { editKeyOf, parseEditKey, rowIdentity, rowKeyValues, rowPositionsByIdentity } from "../../../lib/cells/editKeys";
import { insertIdOf, keepInsertIdentity, type InsertRow, type PendingEdits } from "../../../lib/cells/pendingChanges";
import { columnRecord, withColumnValue } from "../../../lib/cells/columnRecords";
import { selectedCells, type Selection } from "../grid/selection";

// A cell of the result named by its data row and column positions.
export interface DataCell {
  row: number;
  col: number;
}

// The type of a column by name, for how an edit text reads there.
export type ColumnTypes = (name: string) => string | undefined;

export function columnTypes(columns: ColumnInfo[]): ColumnTypes {
  const types = new Map<string, string>();
  for (const column of columns) if (!types.has(column.name)) types.set(column.name, column.dataType);
  return (name) => types.get(name);
}

export const writesNull = (text: string | null, dataType: string | undefined) => editTextToValue(text, dataType) === null;

// The text a cell's value gives in an editor: empty for null.
export const oldTextOf = (value: JsonValue | undefined) => valueToText(value);

// `edit` undefined takes the cell's edit away.
function withEdit(edits: PendingEdits, key: string, edit: string | null | undefined): PendingEdits {
  const next = { ...edits };
  delete next[key];
  if (edit !== undefined) next[key] = edit;
  return next;
}

// Whether the edit would write what the cell already holds: NULL on a null
// cell, or the cell's own text on a cell that is not null.
function writesWhatIsHeld(edit: string | null, value: JsonValue | undefined, dataType: string | undefined): boolean {
  const isNull = value === null || value === undefined;
  if (writesNull(edit, dataType)) return isNull;
  return !isNull && edit === oldTextOf(value);
}

// The in-cell and value editors: an editor left as it opened changes
// nothing; a text that writes what the cell holds removes the edit. In a
// column that holds text the empty text is a text, so clearing a cell records
// an edit that stores it. A row without key values, or a cell the driver
// never writes, takes no edit.
export function commitCell(edits: PendingEdits, result: QueryResult, cell: DataCell, text: string, driver?: DriverType, edited = true): PendingEdits {
  const keyValues = rowKeyValues(result, cell.row);
  const column = result.columns[cell.col];
  if (!edited || !keyValues || !column || storedCellShownOnly(driver, column) !== null) return edits;
  const key = editKeyOf(keyValues, column.name);
  const unchanged = writesWhatIsHeld(text, result.rows.cell(cell.row, cell.col), column.dataType);
  if (unchanged && !(key in edits)) return edits;
  return withEdit(edits, key, unchanged ? undefined : text);
}

// SET NULL, Set value and the bulk editor act only on these: a row with key
// values and a column that is not a key column and that the driver writes.
export function isEditableCell(result: QueryResult, cell: DataCell, driver?: DriverType): boolean {
  const column = result.columns[cell.col];
  return column !== undefined && !column.isPrimaryKey && storedCellShownOnly(driver, column) === null && rowKeyValues(result, cell.row) !== null;
}

// The value editor's read-only reason for a stored row's cell, or null when
// the driver writes it.
export function shownOnlyReason(result: QueryResult, cell: DataCell, driver?: DriverType): string | null {
  const column = result.columns[cell.col];
  const why = column === undefined ? null : storedCellShownOnly(driver, column);
  if (why === "column") return "Somente exibido — esta coluna não é gravada";
  if (why === "key") return "Somente exibida — a chave de uma linha gravada não muda";
  return null;
}

// What a double-click on a cell that opens no editor says, or null when it
// opens one: a row cannot be named without a key, and the driver does not
// write every column.
export function readOnlyCellText(result: QueryResult, cell: DataCell, driver?: DriverType): string | null {
  const column = result.columns[cell.col];
  if (!column) return null;
  if (rowKeyValues(result, cell.row) === null) return "Read-only: the table has no primary key, so a row cannot be named to update it.";
  const why = storedCellShownOnly(driver, column);
  if (why === "column") return `Read-only: the ${column.name} column is shown, not written; an edit cannot set a key's expiry (run EXPIRE in a query tab instead).`;
  if (why === "key") return "Read-only: the key of a stored row is not renamed.";
  return null;
}

export const editableCells = (result: QueryResult, cells: DataCell[], driver?: DriverType) => cells.filter((cell) => isEditableCell(result, cell, driver));

// One edit on many cells: a text (Set value, the bulk editor) or null (SET
// NULL). A cell it would leave as it is takes no edit.
export function setCells(edits: PendingEdits, result: QueryResult, cells: DataCell[], edit: string | null, driver?: DriverType): PendingEdits {
  let next = edits;
  for (const cell of editableCells(result, cells, driver)) {
    const column = result.columns[cell.col];
    const key = editKeyOf(rowKeyValues(result, cell.row)!, column.name);
    const nothingNew = writesWhatIsHeld(edit, result.rows.cell(cell.row, cell.col), column.dataType);
    if (nothingNew && !(key in next)) continue;
    next = withEdit(next, key, nothingNew ? undefined : edit);
  }
  return next;
}

// The edits that belong to the records of the page shown, by data row and
// column position; an edit of a record or column not on the page draws nowhere.
export function editsOnPage(edits: PendingEdits | undefined, result: QueryResult): Map<number, Map<number, string | null>> {
  const onPage = new Map<number, Map<number, string | null>>();
  const keys = Object.keys(edits ?? {});
  if (keys.length === 0) return onPage;
  const rows = rowPositionsByIdentity(result);
  const columns = new Map<string, number>();
  result.columns.forEach((column, position) => {
    if (!columns.has(column.name)) columns.set(column.name, position);
  });
  for (const key of keys) {
    const target = parseEditKey(key);
    const row = rows.get(rowIdentity(target.keyValues));
    const col = columns.get(target.columnName);
    if (row === undefined || col === undefined) continue;
    if (!onPage.has(row)) onPage.set(row, new Map());
    onPage.get(row)!.set(col, edits![key]);
  }
  return onPage;
}

// The pending edit of a cell on the page (null for SET NULL), if any.
export function pendingTextAt(edits: PendingEdits | undefined, result: QueryResult, cell: DataCell): string | null | undefined {
  const keyValues = rowKeyValues(result, cell.row);
  const column = result.columns[cell.col];
  if (!keyValues || !column) return undefined;
  return edits?.[editKeyOf(keyValues, column.name)];
}

export function newInsertRow(columns: ColumnInfo[]): InsertRow {
  const row: InsertRow = columnRecord(columns.map((column) => [column.name, ""]));
  insertIdOf(row);
  return row;
}

// What an empty cell of an insert row shows: "auto" on a key the database
// fills, nothing on a key it does not (the user must type one), DEFAULT where
// the column's default fills it (an empty cell is not sent), and NULL
// elsewhere.
export function emptyInsertCell(column: ColumnInfo): { text: string; title: string; required: boolean } {
  if (column.isPrimaryKey && column.hasDefault === true) return { text: "auto", title: "Auto-generated", required: false };
  if (column.isPrimaryKey) return { text: "", title: "Required: nothing generates this key", required: true };
  if (column.hasDefault === true) return { text: "DEFAULT", title: "Left empty, the column's default applies. Click to enter value", required: false };
  return { text: "NULL", title: "Click to enter value", required: false };
}

export const withInsertRow = (inserts: InsertRow[] | undefined, columns: ColumnInfo[]) => [...(inserts ?? []), newInsertRow(columns)];

export function setInsertCell(inserts: InsertRow[], index: number, columnName: string, text: string): InsertRow[] {
  const row = inserts[index];
  if (!row) return inserts;
  const changed = keepInsertIdentity(row, withColumnValue(row, columnName, text));
  return inserts.map((entry, at) => (at === index ? changed : entry));
}

export const removeInsertRow = (inserts: InsertRow[], index: number) => inserts.filter((_row, at) => at !== index);

export const withoutInsert = (inserts: InsertRow[], id: number) => inserts.filter((row) => insertIdOf(row) !== id);

// "2 edits · 1 insert"; empty when nothing is pending.
export function pendingSummary(edits: number, inserts: number): string {
  const parts: string[] = [];
  if (edits > 0) parts.push(`${edits} edit${edits === 1 ? "" : "s"}`);
  if (inserts > 0) parts.push(`${inserts} insert${inserts === 1 ? "" : "s"}`);
  return parts.join(" · ");
}

// The selected cells as data cells, duplicates dropped and rows the quick
// filter no longer shows skipped, rectangle first then the toggled cells.
export function selectedDataCells(selection: Selection, visible: number[]): DataCell[] {
  const seen = new Set<string>();
  const cells: DataCell[] = [];
  for (const cell of selectedCells(selection)) {
    if (cell.row >= visible.length) continue;
    const row = visible[cell.row];
    const id = `${row}:${cell.col}`;
    if (seen.has(id)) continue;
    seen.add(id);
    cells.push({ row, col: cell.col });
  }
  return cells;
}
