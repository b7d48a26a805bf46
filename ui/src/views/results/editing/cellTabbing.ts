// Tab and Shift+Tab in a cell's editor move the editor to the next or the
// previous cell that takes one, along the row and then on to the next row,
// as in a spreadsheet. Rows and columns are places in the order drawn, so
// hidden columns and rows the quick filter leaves out are passed over.
export interface GridPlace {
  row: number;
  col: number;
}

// Null past the first or the last cell that takes an editor.
export function nextEditorPlace(
  rows: number,
  cols: number,
  from: GridPlace,
  backwards: boolean,
  takesEditor: (place: GridPlace) => boolean,
): GridPlace | null {
  if (cols <= 0) return null;
  const step = backwards ? -1 : 1;
  for (let index = from.row * cols + from.col + step; index >= 0 && index < rows * cols; index += step) {
    const place = { row: Math.floor(index / cols), col: index % cols };
    if (takesEditor(place)) return place;
  }
  return null;
}
