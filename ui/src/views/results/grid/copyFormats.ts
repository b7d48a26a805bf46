// The texts the grid's copies write. Copies read the result's values, never
// pending edits; long numbers keep every digit.
import { stringifyJson } from "../../../lib/bridge/exactJson";
import { cellDocument, NO_JSON_COLUMNS } from "../../../lib/cells/jsonEdits";
import type { ResultRows } from "../../../lib/bridge/resultRows";
import type { ColumnInfo, JsonValue } from "../../../lib/bridge/types";
import { isAbsentMarker, valueToText } from "../../../lib/cells/valueText";
import { boundingBox, isCellSelected, type Selection } from "./selection";

// Empty for the absent marker, NULL for null.
export function copyTextOf(value: JsonValue | undefined): string {
  if (isAbsentMarker(value)) return "";
  if (value === null || value === undefined) return "NULL";
  return valueToText(value);
}

// One member per column in column order, values as they are; absent fields
// left out; of two columns of one name the later value wins, in the first
// one's place. Written by hand: a JavaScript object would move names made of
// digits to the front.
// `documents` names the columns whose cells are their JSON documents' texts.
export function rowAsJson(columns: ColumnInfo[], row: JsonValue[], documents: ReadonlySet<string> = NO_JSON_COLUMNS): string {
  const members = new Map<string, JsonValue>();
  columns.forEach((column, position) => {
    const value = row[position] ?? null;
    if (!isAbsentMarker(value)) members.set(column.name, cellDocument(value, column.name, documents));
  });
  if (members.size === 0) return "{}";
  const lines = [...members].map(
    ([name, value]) => `  ${JSON.stringify(name)}: ${stringifyJson(value, 2).replace(/\n/g, "\n  ")}`,
  );
  return `{\n${lines.join(",\n")}\n}`;
}

export function rowAsTsv(row: JsonValue[]): string {
  return row.map((value) => copyTextOf(value).replace(/\t/g, " ")).join("\t");
}

function selectionCellText(value: JsonValue | undefined): string {
  if (value === null || value === undefined || isAbsentMarker(value)) return "";
  return valueToText(value).replace(/\t|\r\n|\n/g, " ");
}

// The bounding box of the selection, unselected cells left empty; rows by
// CR LF. `visible` maps visible-row positions to data rows.
export function selectionAsTsv(selection: Selection, visible: number[], rows: ResultRows): string {
  const box = boundingBox(selection);
  if (!box) return "";
  const lines: string[] = [];
  for (let row = box.top; row <= box.bottom; row++) {
    const data = rows.row(visible[row]) ?? [];
    const cells: string[] = [];
    for (let col = box.left; col <= box.right; col++) {
      cells.push(isCellSelected(selection, row, col) ? selectionCellText(data[col]) : "");
    }
    lines.push(cells.join("\t"));
  }
  return lines.join("\r\n");
}

// Every row of the result, whatever the quick filter shows; nothing replaced.
export function columnValues(rows: ResultRows, position: number): string {
  const texts: string[] = [];
  for (const row of rows) texts.push(copyTextOf(row[position]));
  return texts.join("\n");
}
