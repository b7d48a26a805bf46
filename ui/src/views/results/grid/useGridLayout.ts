// Where the grid's columns and drawn rows go: the column widths fitted to the
// scroll area, and the window of rows the virtualiser draws with the padding
// that stands for the rows above and below it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";
import type { ColumnInfo } from "../../../lib/bridge/types";
import { EMPTY_RING, estimatedRowHeight, layoutColumns, nextRing, ringSlot, ROW_OVERSCAN } from "./gridLayout";
import type { RowColumn } from "./GridParts";
import type { useGridColumns } from "./useGridColumns";

function useContainerWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    setWidth(element.clientWidth);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

export function useGridLayout(
  scrollRef: React.RefObject<HTMLDivElement | null>,
  columns: ColumnInfo[],
  columnState: ReturnType<typeof useGridColumns>,
  editableTable: boolean,
  rowNumbers: number,
) {
  const containerWidth = useContainerWidth(scrollRef);
  const { shown, tableWidth } = useMemo(
    () => layoutColumns(columns, columnState.widths, columnState.hidden, containerWidth, editableTable, rowNumbers),
    [columns, columnState.widths, columnState.hidden, containerWidth, editableTable, rowNumbers],
  );
  // The same list while only widths change (see GridRow's `shown`); a
  // column retyped under its name is a new entry.
  const shownKeys = JSON.stringify(shown.map((entry) => [entry.key, entry.column.dataType]));
  // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the shown keys, not the widths
  const rowCells = useMemo<RowColumn[]>(() => shown.map(({ key, position, column }) => ({ key, position, dataType: column.dataType })), [shownKeys]);
  return { shown, tableWidth, rowCells };
}

// Each drawn row's real height goes back to the virtualiser when it is
// drawn (and again after a font size change, which makes a new callback).
// Watching every row with the virtualiser's own size observer held on to
// hundreds of MiB of detached rows in this engine while scrolling, and a
// row's height does not change on its own: its text stays on one line. A
// row at the estimate that the virtualiser holds no other size for is not
// passed on: it keeps an entry for every row it is told about, which
// after a scroll to the end of a large result was one per row.
// The heights are read in the next animation frame, after the scroll that
// drew the rows: read while drawing, the first of them made the engine lay
// out the whole table inside the scroll event, once more per scroll.
function useRowMeasure(virtualizer: Virtualizer<HTMLDivElement, Element>, estimate: number) {
  const drawn = useRef(new Set<HTMLTableRowElement>());
  const frame = useRef(0);
  useEffect(() => () => cancelAnimationFrame(frame.current), []);
  return useCallback(
    (row: HTMLTableRowElement | null) => {
      if (!row) return;
      drawn.current.add(row);
      if (frame.current !== 0) return;
      frame.current = requestAnimationFrame(() => {
        frame.current = 0;
        const rows = [...drawn.current];
        drawn.current.clear();
        for (const element of rows) {
          if (!element.isConnected) continue;
          const index = Number(element.dataset.index);
          const height = element.getBoundingClientRect().height;
          if (height !== estimate || virtualizer.itemSizeCache.has(index)) virtualizer.resizeItem(index, height);
        }
      });
    },
    [virtualizer, estimate],
  );
}

// Rows are keyed by their slot in the ring (see gridLayout's RowRing).
function useRingKeys(items: readonly { index: number }[]) {
  const ring = useRef(EMPTY_RING);
  if (items.length > 0) ring.current = nextRing(ring.current, items[0].index, items[items.length - 1].index);
  const current = ring.current;
  return (index: number) => ringSlot(current, index);
}

export function useRowWindow(scrollRef: React.RefObject<HTMLDivElement | null>, count: number, fontSize: number) {
  const virtualizer = useVirtualizer({
    count,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => estimatedRowHeight(fontSize),
    overscan: ROW_OVERSCAN,
  });
  const items = virtualizer.getVirtualItems();
  const measureRow = useRowMeasure(virtualizer, estimatedRowHeight(fontSize));
  const keyOf = useRingKeys(items);
  const paddingTop = items.length > 0 ? items[0].start : 0;
  const paddingBottom = items.length > 0 ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;
  return { items, measureRow, keyOf, paddingTop, paddingBottom };
}
