// One tab of the strip: its kind, title, connection and close button.
import { Code2, Table2, X } from "lucide-react";
import type { Tab } from "../../stores/tabStore";

interface TabItemProps {
  tab: Tab;
  active: boolean;
  connectionName: string | undefined;
  onActivate: () => void;
  onClose: () => void;
  onMenu: (x: number, y: number) => void;
}

export function TabItem({ tab, active, connectionName, onActivate, onClose, onMenu }: TabItemProps) {
  const Mark = tab.mode === "table" ? Table2 : Code2;
  const look = active
    ? "bg-[#0a0a0a] text-zinc-100"
    : "text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-300";
  return (
    <div
      role="tab"
      aria-selected={active}
      data-tab-id={tab.id}
      onClick={(event) => event.button === 0 && onActivate()}
      onMouseDown={(event) => {
        if (event.button !== 1) return;
        event.preventDefault();
        onClose();
      }}
      onAuxClick={(event) => event.button === 1 && event.preventDefault()}
      onContextMenu={(event) => {
        event.preventDefault();
        onMenu(event.clientX, event.clientY);
      }}
      className={`animate-tab-in group relative flex h-full max-w-56 min-w-28 shrink-0 cursor-pointer items-center gap-1.5 border-r border-[var(--t-border-subtle)] px-3 text-xs ${look}`}
    >
      {active && <span className="absolute inset-x-0 top-0 h-0.5 bg-[var(--t-accent)]" />}
      <Mark className={`h-3 w-3 shrink-0 ${active ? "text-[var(--t-accent)]" : ""}`} />
      <span className="truncate">{tab.title}</span>
      {!active && connectionName !== undefined && (
        <span className="truncate text-[10px] text-zinc-600">{connectionName}</span>
      )}
      {tab.isExecuting && <span className="h-1.5 w-1.5 shrink-0 live-pulse rounded-full bg-[var(--t-accent)]" />}
      <button
        type="button"
        title="Close tab"
        onClick={(event) => {
          event.stopPropagation();
          onClose();
        }}
        className={`ml-auto shrink-0 rounded p-0.5 hover:bg-white/10 hover:text-zinc-100 ${active ? "" : "invisible group-hover:visible"}`}
      >
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}
