// The quick filter: the data-row positions whose text holds the filter text.
import { rowPositions, type ResultRows } from "../../../lib/resultRows";
import { valueToText } from "../../../lib/valueText";

// Untrimmed and case-blind; every column counts, hidden ones too.
export function visibleRowPositions(rows: ResultRows, filter: string | undefined): number[] {
  if (!filter) return rowPositions(rows);
  const needle = filter.toLowerCase();
  const visible: number[] = [];
  let position = 0;
  for (const row of rows) {
    if (row.some((cell) => valueToText(cell).toLowerCase().includes(needle))) visible.push(position);
    position++;
  }
  return visible;
}
