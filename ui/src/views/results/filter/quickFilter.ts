// The quick filter: the data-row positions whose text holds the filter text.
import { rowPositions, type CellReader, type ResultRows } from "../../../lib/bridge/resultRows";
import { valueToText } from "../../../lib/cells/valueText";

const WINDOW_LENGTH = 1 << 16;

// The reply text around the cells being read, lowered once, and where the
// needle next occurs in it: a cell whose text lies in the reply is matched
// there, with no string of its own. Cells come in the text's order. Lowering
// a cell alone gives the same characters unless one lowers to two (then the
// window cannot tell): a cell's neighbours are quotes and separators, which
// change no letter's lower case.
class LoweredWindow {
  private text = "";
  private start = 0;
  private lowered = "";
  private aligned = false;
  private nextMatch = -1;

  constructor(private readonly needle: string) {}

  // Whether text[start, end) lowered holds the needle; null when the window
  // cannot tell.
  holds(text: string, start: number, end: number): boolean | null {
    if (text !== this.text || start < this.start || end > this.start + this.lowered.length) this.cut(text, start);
    if (!this.aligned || end > this.start + this.lowered.length) return null;
    if (this.nextMatch < start) {
      const found = this.lowered.indexOf(this.needle, start - this.start);
      this.nextMatch = found < 0 ? Infinity : this.start + found;
    }
    return this.nextMatch + this.needle.length <= end;
  }

  private cut(text: string, start: number): void {
    const piece = text.slice(start, start + WINDOW_LENGTH);
    this.text = text;
    this.start = start;
    this.lowered = piece.toLowerCase();
    this.aligned = this.lowered.length === piece.length;
    this.nextMatch = -1;
  }
}

// Untrimmed and case-blind; every column counts, hidden ones too.
export function visibleRowPositions(rows: ResultRows, filter: string | undefined): number[] {
  if (!filter) return rowPositions(rows);
  const needle = filter.toLowerCase();
  const window = new LoweredWindow(needle);
  let found = false;
  const spanHolds = (text: string, start: number, end: number) =>
    (found = window.holds(text, start, end) ?? text.slice(start, end).toLowerCase().includes(needle));
  const reader: CellReader = {
    string: spanHolds,
    token: spanHolds,
    value: (value) => (found = valueToText(value).toLowerCase().includes(needle)),
  };
  const visible: number[] = [];
  for (let position = 0; position < rows.length; position++) {
    found = false;
    rows.readCells(position, Infinity, reader);
    if (found) visible.push(position);
  }
  return visible;
}
