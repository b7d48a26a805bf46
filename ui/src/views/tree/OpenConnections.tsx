// The scrolling part of the sidebar: the search and, per open connection, its
// header row and (unless folded away) its tree.
import { useMemo, useState } from "react";
import { useConnectionStore } from "../../stores/connectionStore";
import { ConnectionHeader } from "./ConnectionHeader";
import { ConnectionTree } from "./ConnectionTree";
import { TreeSearch } from "./TreeSearch";
import { ScrollAreaContext } from "./useWindowedRows";

interface OpenConnectionsProps {
  hidden: ReadonlySet<string>;
  onToggleHidden: (id: string) => void;
  search: string;
  onSearch: (text: string) => void;
}

export function OpenConnections({ hidden, onToggleHidden, search, onSearch }: OpenConnectionsProps) {
  const activeIds = useConnectionStore((state) => state.activeIds);
  const activeConfigs = useConnectionStore((state) => state.activeConfigs);
  const focusedId = useConnectionStore((state) => state.focusedId);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [content, setContent] = useState<HTMLElement | null>(null);
  const scrollArea = useMemo(() => ({ scroller, content }), [scroller, content]);
  const records = [...new Set(activeIds)].flatMap((id) => (activeConfigs[id] ? [activeConfigs[id]] : []));

  const onHeaderClick = (id: string) => {
    onToggleHidden(id);
    if (id !== focusedId) useConnectionStore.getState().setFocused(id);
  };

  return (
    <section className="flex min-h-0 flex-1 flex-col border-t border-[var(--t-border)]">
      <TreeSearch value={search} onChange={onSearch} />
      <div ref={setScroller} className="min-h-0 flex-1 overflow-y-auto">
        <div ref={setContent}>
          <ScrollAreaContext.Provider value={scrollArea}>
            {records.map((record) => (
              <div key={record.id}>
                <ConnectionHeader
                  record={record}
                  isHidden={hidden.has(record.id)}
                  isFocused={record.id === focusedId}
                  onClick={() => onHeaderClick(record.id)}
                />
                {!hidden.has(record.id) && (
                  <ConnectionTree connectionId={record.id} driver={record.driver} search={search} />
                )}
              </div>
            ))}
          </ScrollAreaContext.Provider>
        </div>
      </div>
    </section>
  );
}
