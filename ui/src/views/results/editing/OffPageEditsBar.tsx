// The pending edits the grid cannot draw, each with a Drop button.
import type { QueryResult } from "../../../lib/bridge/types";
import { useTabStore, type Tab } from "../../../stores/tabStore";
import { offPageEdits, offPageHeading } from "./offPageEdits";

function dropEdit(tabId: string, editKey: string) {
  const store = useTabStore.getState();
  const current = store.tabs.find((entry) => entry.id === tabId);
  if (!current) return;
  const edits = { ...(current.pendingEdits ?? {}) };
  delete edits[editKey];
  store.setTabPendingEdits(tabId, edits);
  if (current.staleEdits?.some((cell) => cell.editKey === editKey)) {
    store.setTabStaleEdits(tabId, current.staleEdits.filter((cell) => cell.editKey !== editKey));
  }
}

export function OffPageEditsBar({ tab, result }: { tab: Tab; result: QueryResult }) {
  const listed = offPageEdits(tab.pendingEdits, result);
  if (listed.length === 0) return null;
  return (
    <div data-testid="off-page-edits" className="flex shrink-0 flex-col gap-1 border-b border-amber-500/30 bg-amber-500/10 px-3 py-1.5 text-xs text-amber-200">
      <span>{offPageHeading(listed.length)}</span>
      {listed.map((edit) => (
        <div key={edit.editKey} data-off-page-edit={edit.editKey} className="flex items-center gap-2">
          <span className="min-w-0 flex-1 break-words">{edit.text}</span>
          <button type="button" onClick={() => dropEdit(tab.id, edit.editKey)} className="rounded border border-amber-500/40 px-1.5 hover:bg-amber-500/20">
            Drop
          </button>
        </div>
      ))}
    </div>
  );
}
