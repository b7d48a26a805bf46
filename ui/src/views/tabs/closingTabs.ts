// Closing tabs, or the connection they work on, throws away their pending
// edits and insert rows: the user is asked first, as for any unsaved work.
import { useTabStore, type Tab } from "../../stores/tabStore";
import { askConfirm } from "../common/askConfirm";

export type CloseAction = "close" | "others" | "right" | "left" | "all";

export function pendingChangeCount(tabs: readonly Tab[]): number {
  return tabs.reduce((sum, tab) => sum + Object.keys(tab.pendingEdits ?? {}).length + (tab.pendingInserts?.length ?? 0), 0);
}

export const discardQuestion = (count: number) => `Discard ${count} pending change${count === 1 ? "" : "s"}?`;

// True when nothing would be lost or the user agreed to lose it.
function mayDiscard(tabs: readonly Tab[], ask: (message: string) => boolean = askConfirm): boolean {
  const count = pendingChangeCount(tabs);
  return count === 0 || ask(discardQuestion(count));
}

// The tabs an action on the tab with this id closes, in strip order.
function tabsClosedBy(action: CloseAction, tabs: readonly Tab[], id: string): Tab[] {
  const index = tabs.findIndex((tab) => tab.id === id);
  if (action === "all") return [...tabs];
  if (index < 0) return [];
  if (action === "close") return [tabs[index]];
  if (action === "others") return tabs.filter((tab) => tab.id !== id);
  if (action === "right") return tabs.slice(index + 1);
  return tabs.slice(0, index);
}

export function closeTabs(action: CloseAction, id: string, ask: (message: string) => boolean = askConfirm): void {
  const store = useTabStore.getState();
  if (!mayDiscard(tabsClosedBy(action, store.tabs, id), ask)) return;
  const operations: Record<CloseAction, () => void> = {
    close: () => store.removeTab(id),
    others: () => store.closeOtherTabs(id),
    right: () => store.closeTabsToRight(id),
    left: () => store.closeTabsToLeft(id),
    all: () => store.closeAllTabs(),
  };
  operations[action]();
}

// Before the program restarts into an update: every tab goes with it, and
// nothing pending survives a restart. False when the user keeps the program
// running. (The window's close asks with its own dialog, CloseQuestion.)
export function mayEndProgram(ask: (message: string) => boolean = askConfirm): boolean {
  return mayDiscard(useTabStore.getState().tabs, ask);
}

// Before a connection closes: its tabs stay open, but what they hold pending
// can no longer be applied, so an agreed discard empties it. False when the
// user keeps the connection open.
export function mayCloseConnection(connectionId: string, ask: (message: string) => boolean = askConfirm): boolean {
  const store = useTabStore.getState();
  const affected = store.tabs.filter((tab) => tab.connectionId === connectionId);
  if (!mayDiscard(affected, ask)) return false;
  for (const tab of affected) {
    if (Object.keys(tab.pendingEdits ?? {}).length > 0) store.setTabPendingEdits(tab.id, {});
    if ((tab.pendingInserts?.length ?? 0) > 0) store.setTabPendingInserts(tab.id, []);
  }
  return true;
}
