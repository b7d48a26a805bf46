// A named group of the connection list, folded by the user.
import { ChevronDown, ChevronRight, Folder } from "lucide-react";
import { useState, type ReactNode } from "react";

// A collapsible group of rows; it starts expanded and its state is not kept
// once the group leaves the list.
export function ConnectionGroup({ name, count, children }: { name: string; count: number; children: ReactNode }) {
  const [collapsed, setCollapsed] = useState(false);
  const Chevron = collapsed ? ChevronRight : ChevronDown;
  return (
    <div data-group={name}>
      <button
        type="button"
        aria-expanded={!collapsed}
        onClick={() => setCollapsed((value) => !value)}
        className="flex w-full items-center gap-1.5 rounded px-1.5 py-1 text-left text-[11px] font-semibold text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200"
      >
        <Chevron className="h-3 w-3 shrink-0" />
        <Folder className="h-3.5 w-3.5 shrink-0" />
        <span className="min-w-0 flex-1 truncate">{name}</span>
        <span className="shrink-0 text-zinc-600 tabular-nums">{count}</span>
      </button>
      {!collapsed && <div className="pl-2">{children}</div>}
    </div>
  );
}
