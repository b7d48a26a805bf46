// Which part of a list is in view inside the sidebar's scrolling section.
// Several trees share that one scroller, so each list measures its own place
// in it. Measuring happens only on scrolling and on size changes (a change of
// any tree's height moves the lists below it, which the observer of the
// scroller's content catches), never on a store write, so a write forces no
// layout of its own.
import { createContext, useContext, useLayoutEffect, useState } from "react";
import { rowAt } from "./treeRows";

interface ScrollArea {
  scroller: HTMLElement | null;
  content: HTMLElement | null;
}

export const ScrollAreaContext = createContext<ScrollArea>({ scroller: null, content: null });

// Rows drawn beyond the visible edge on each side, so a quick scroll shows no gap.
export const OVERSCAN_PX = 240;
// Before the first measurement a view this tall is assumed.
const FALLBACK_VIEW_PX = 1200;

interface ListView {
  // The visible band, in the list's own coordinates.
  top: number;
  height: number;
}

interface RowWindow {
  first: number;
  last: number;
}

export function rowWindow(offsets: readonly number[], view: ListView): RowWindow {
  const count = offsets.length - 1;
  if (count <= 0) return { first: 0, last: -1 };
  const first = rowAt(offsets, Math.max(0, view.top - OVERSCAN_PX));
  const last = rowAt(offsets, Math.max(0, view.top + view.height + OVERSCAN_PX));
  return { first, last: Math.min(last, count - 1) };
}

function measure(list: HTMLElement, scroller: HTMLElement): ListView {
  if (scroller.clientHeight === 0) return { top: 0, height: FALLBACK_VIEW_PX };
  const listTop = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
  return { top: -listTop, height: scroller.clientHeight };
}

// Returns the view and the ref to put on the list element.
export function useListView(): [ListView, (element: HTMLElement | null) => void] {
  const { scroller, content } = useContext(ScrollAreaContext);
  const [list, setList] = useState<HTMLElement | null>(null);
  const [view, setView] = useState<ListView>({ top: 0, height: FALLBACK_VIEW_PX });

  useLayoutEffect(() => {
    if (!list || !scroller) return;
    const update = () => {
      const next = measure(list, scroller);
      setView((current) => (current.top === next.top && current.height === next.height ? current : next));
    };
    update();
    scroller.addEventListener("scroll", update, { passive: true });
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(update);
    observer?.observe(scroller);
    if (content) observer?.observe(content);
    return () => {
      scroller.removeEventListener("scroll", update);
      observer?.disconnect();
    };
  }, [list, scroller, content]);

  return [view, setList];
}
