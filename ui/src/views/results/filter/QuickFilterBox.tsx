// The quick filter's search box in the data toolbar.
import { Search, X } from "lucide-react";
import { useTabStore } from "../../../stores/tabStore";

// Narrows what the grid shows as the user types; nothing goes to the server,
// but a table tab on a later page goes back to its first.
export function QuickFilterBox() {
  const tab = useTabStore((state) => state.tabs.find((entry) => entry.id === state.activeTabId));
  const applyQuickFilter = useTabStore((state) => state.applyTabQuickFilter);
  if (!tab) return null;
  const text = tab.filter ?? "";
  return (
    <div className="relative flex h-6 w-full items-center">
      <Search className="pointer-events-none absolute left-2 h-3.5 w-3.5 text-zinc-500" />
      <input
        name="quick-filter"
        value={text}
        placeholder="Filter rows…"
        spellCheck={false}
        onChange={(event) => void applyQuickFilter(tab.id, event.target.value)}
        className="h-full w-full rounded border border-[var(--t-border)] bg-[var(--t-surface)] pr-6 pl-7 text-xs text-zinc-200 outline-none focus:border-[var(--t-accent)]"
      />
      {text !== "" && (
        <button type="button" onClick={() => void applyQuickFilter(tab.id, "")} className="absolute right-1 rounded p-0.5 text-zinc-500 hover:text-zinc-200">
          <X className="h-3 w-3" />
        </button>
      )}
    </div>
  );
}
