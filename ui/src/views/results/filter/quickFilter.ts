// The quick filter: the data-row positions whose text holds the filter text.
import { rowPositions, type CellReader, type ResultRows } from "../../../lib/resultRows";
import { valueToText } from "../../../lib/valueText";

// Untrimmed and case-blind; every column counts, hidden ones too.
export function visibleRowPositions(rows: ResultRows, filter: string | undefined): number[] {
  if (!filter) return rowPositions(rows);
  const needle = filter.toLowerCase();
  let found = false;
  const holds = (text: string) => (found = text.toLowerCase().includes(needle));
  const spanHolds = (text: string, start: number, end: number) => holds(text.slice(start, end));
  const reader: CellReader = { string: spanHolds, token: spanHolds, value: (value) => holds(valueToText(value)) };
  const visible: number[] = [];
  for (let position = 0; position < rows.length; position++) {
    found = false;
    rows.readCells(position, Infinity, reader);
    if (found) visible.push(position);
  }
  return visible;
}
