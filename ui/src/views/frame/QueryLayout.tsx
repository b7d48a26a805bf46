// A query tab's editor above its results, split by a handle the user drags.
import { useRef, useState } from "react";
import { useLayoutStore } from "../../stores/layoutStore";
import type { Tab } from "../../stores/tabStore";
import { QueryEditor } from "../query/QueryEditor";
import { QueryToolbar } from "../query/QueryToolbar";
import { DataToolbar } from "../results/toolbar/DataToolbar";
import { TabBar } from "../tabs/TabBar";
import { ResultArea } from "./ResultArea";
import { splitPercent } from "./splitDrag";

// Follows the pointer from a press on the handle to the first release; the
// panes ignore the pointer meanwhile so the drag stays smooth over them.
function useSplitDrag(areaRef: React.RefObject<HTMLDivElement | null>) {
  const [dragging, setDragging] = useState(false);
  const start = (event: React.MouseEvent) => {
    event.preventDefault();
    const area = areaRef.current;
    if (!area) return;
    setDragging(true);
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "row-resize";
    body.userSelect = "none";
    const onMove = (move: MouseEvent) => {
      const box = area.getBoundingClientRect();
      useLayoutStore.getState().setEditorHeightPct(splitPercent(move.clientY, box.top, box.height));
    };
    const onUp = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      setDragging(false);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };
  return { dragging, start };
}

export function QueryLayout({ tab }: { tab: Tab | undefined }) {
  const editorHeightPct = useLayoutStore((state) => state.editorHeightPct);
  const resultsCollapsed = useLayoutStore((state) => state.resultsCollapsed);
  const resetEditorHeightPct = useLayoutStore((state) => state.resetEditorHeightPct);
  const areaRef = useRef<HTMLDivElement>(null);
  const { dragging, start } = useSplitDrag(areaRef);
  const paneInput = dragging ? "pointer-events-none" : "";

  return (
    <div className="flex h-full min-h-0 flex-col">
      <TabBar />
      <div ref={areaRef} className="flex min-h-0 flex-1 flex-col">
        <div
          className={`flex min-h-32 flex-col ${paneInput} ${resultsCollapsed ? "flex-1" : "shrink-0"}`}
          style={resultsCollapsed ? undefined : { height: `${editorHeightPct}%` }}
        >
          <QueryToolbar />
          {tab && <QueryEditor key={tab.id} tabId={tab.id} />}
        </div>
        {!resultsCollapsed && (
          <>
            <div
              role="separator"
              aria-orientation="horizontal"
              title="Drag to resize · double-click to reset"
              onMouseDown={start}
              onDoubleClick={resetEditorHeightPct}
              className={`h-[5px] shrink-0 cursor-row-resize border-y border-[var(--t-border-subtle)] hover:bg-[var(--t-accent)] ${
                dragging ? "bg-[var(--t-accent)]" : "bg-[var(--t-bg-deep)]"
              }`}
            />
            <div className={`flex min-h-0 flex-1 flex-col ${paneInput}`}>
              <DataToolbar />
              <ResultArea tab={tab} loadingText="Executing query..." emptyText="Run a query to see results (Ctrl+Enter)" />
            </div>
          </>
        )}
      </div>
    </div>
  );
}
