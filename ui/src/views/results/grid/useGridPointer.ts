// Page-wide pointer tracking for the grid's column resize and selection drag:
// the listeners exist only from the press to the next release.
import { useEffect, useRef, useState } from "react";
import { dragWidth, drawnCellOf } from "./gridLayout";

type Release = () => void;

function followUntilRelease(onMove: (event: MouseEvent) => void, onRelease: () => void): Release {
  const up = () => {
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", up);
    onRelease();
  };
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", up);
  return up;
}

// While a grip is held the whole page shows the resize pointer and no text
// gets selected; `resizingKey` names the column whose grip is held.
export function useColumnResize(setWidth: (key: string, width: number) => void) {
  const release = useRef<Release | null>(null);
  const [resizingKey, setResizingKey] = useState<string | null>(null);
  useEffect(() => () => release.current?.(), []);
  const startResize = (event: React.MouseEvent, key: string, startWidth: number) => {
    event.preventDefault();
    event.stopPropagation();
    const startX = event.clientX;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "col-resize";
    body.userSelect = "none";
    setResizingKey(key);
    release.current = followUntilRelease(
      (move) => setWidth(key, dragWidth(startWidth, move.clientX - startX)),
      () => {
        body.cursor = saved.cursor;
        body.userSelect = saved.userSelect;
        release.current = null;
        setResizingKey(null);
      },
    );
  };
  return { startResize, resizingKey };
}

// The cell under the pointer becomes the active cell, at most once per
// display frame; the release drops a frame still waiting.
export function useSelectionDrag(grid: React.RefObject<HTMLElement | null>, onCell: (row: number, col: number) => void) {
  const release = useRef<Release | null>(null);
  useEffect(() => () => release.current?.(), []);
  return () => {
    release.current?.();
    let frame = 0;
    let pointer = { x: 0, y: 0 };
    const apply = () => {
      frame = 0;
      const under = document.elementFromPoint(pointer.x, pointer.y);
      const cell = drawnCellOf(under);
      if (!cell || !under || !grid.current?.contains(under)) return;
      onCell(cell.row, cell.col);
    };
    release.current = followUntilRelease(
      (move) => {
        pointer = { x: move.clientX, y: move.clientY };
        if (frame === 0) frame = requestAnimationFrame(apply);
      },
      () => {
        if (frame !== 0) cancelAnimationFrame(frame);
        release.current = null;
      },
    );
  };
}
