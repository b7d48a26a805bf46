// The grid's scrolling box and the row window, apart so that a scroll draws
// only this and the rows entering the window.
import type { ReactNode } from "react";
import { useRowWindow } from "./useGridLayout";

// Draws the row at a visible-row position under the given key, reporting its
// height through `measure`.
type DrawRow = (index: number, key: number, measure: (element: HTMLTableRowElement | null) => void) => ReactNode;

interface GridScrollerProps {
  scrollRef: React.RefObject<HTMLDivElement | null>;
  onKeyDown: (event: React.KeyboardEvent) => void;
  tableWidth: number;
  fontSize: number;
  // The column widths and the header row.
  head: ReactNode;
  // Rows after the lower spacer, drawn whole.
  tail: ReactNode;
  body: Pick<React.HTMLAttributes<HTMLTableSectionElement>, "onMouseDown" | "onDoubleClick" | "onContextMenu">;
  rowCount: number;
  spanAll: number;
  drawRow: DrawRow;
}

// The grid's scrolling container and its table. The row window lives here, so
// a scroll draws again only this and the rows entering the window: the head,
// the tail and the view around them come as elements made by the grid, which
// does not draw again while it scrolls, and stay as they are.
export function GridScroller({ scrollRef, onKeyDown, tableWidth, fontSize, head, tail, body, rowCount, spanAll, drawRow }: GridScrollerProps) {
  const { items, measureRow, keyOf, paddingTop, paddingBottom } = useRowWindow(scrollRef, rowCount, fontSize);
  // Strict containment: the box takes its size from the view around it, and
  // nothing in it lays out or paints outside it, so a scroll lays out and
  // paints the box alone. Without it, every scroll step of a large result
  // took the engine about twice as long to draw as the same cells in a box
  // of the same place with it. Menus and dialogs float in portals outside.
  return (
    <div
      ref={scrollRef}
      tabIndex={0}
      data-testid="results-grid"
      onKeyDown={onKeyDown}
      className="min-h-0 flex-1 overflow-auto outline-none [contain:strict]"
    >
      <table className="border-separate border-spacing-0" style={{ width: tableWidth, tableLayout: "fixed", fontSize }}>
        {head}
        <tbody {...body}>
          {paddingTop > 0 && (
            <tr aria-hidden>
              <td colSpan={spanAll} style={{ height: paddingTop, padding: 0 }} />
            </tr>
          )}
          {items.map((item) => drawRow(item.index, keyOf(item.index), measureRow))}
          {paddingBottom > 0 && (
            <tr aria-hidden>
              <td colSpan={spanAll} style={{ height: paddingBottom, padding: 0 }} />
            </tr>
          )}
          {tail}
        </tbody>
      </table>
    </div>
  );
}
