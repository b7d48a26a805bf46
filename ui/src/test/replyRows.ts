// Rows as a reply brings them to the grid: written as the core writes JSON
// and held in that text, so a test of the grid, the copies, the export or the
// editors reads them the way the program does.
import { stringifyJson } from "../lib/bridge/exactJson";
import { rowsInText, type ResultRows } from "../lib/bridge/resultRows";
import type { JsonValue } from "../lib/bridge/types";

export function replyRows(rows: JsonValue[][]): ResultRows {
  return rowsInText(stringifyJson(rows), 0).rows;
}
