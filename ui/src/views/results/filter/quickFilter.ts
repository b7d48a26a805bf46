// The quick filter: the data-row positions whose text holds the filter text.
import type { JsonValue } from "../../../lib/types";
import { valueToText } from "../../../lib/valueText";

// Untrimmed and case-blind; every column counts, hidden ones too.
export function visibleRowPositions(rows: JsonValue[][], filter: string | undefined): number[] {
  if (!filter) return rows.map((_, position) => position);
  const needle = filter.toLowerCase();
  const visible: number[] = [];
  rows.forEach((row, position) => {
    if (row.some((cell) => valueToText(cell).toLowerCase().includes(needle))) visible.push(position);
  });
  return visible;
}
