// The tab strip's context menu, each close asking first about pending changes.
import { useTabStore } from "../../stores/tabStore";
import { ContextMenu, type ContextMenuItem } from "../common/ContextMenu";
import { closeTabs } from "./closingTabs";
import { tabMenuState } from "./tabMenuEntries";

export interface TabMenuAnchor {
  tabId: string;
  x: number;
  y: number;
}

export function TabMenu({ anchor, onClose }: { anchor: TabMenuAnchor; onClose: () => void }) {
  const tabs = useTabStore((state) => state.tabs);
  const store = useTabStore.getState();
  const index = tabs.findIndex((tab) => tab.id === anchor.tabId);
  const enabled = tabMenuState(index < 0 ? null : index, tabs.length);
  const id = anchor.tabId;

  const items: ContextMenuItem[] = [
    { label: "Close", onSelect: () => closeTabs("close", id) },
    { label: "Close Others", onSelect: () => closeTabs("others", id), disabled: !enabled.closeOthers },
    { label: "Close to the Right", onSelect: () => closeTabs("right", id), disabled: !enabled.closeRight },
    { label: "Close to the Left", onSelect: () => closeTabs("left", id), disabled: !enabled.closeLeft },
    { separator: true },
    { label: "Close All", onSelect: () => closeTabs("all", id) },
    { separator: true },
    { label: "Duplicate Tab", onSelect: () => store.duplicateTab(id) },
  ];
  return <ContextMenu items={items} x={anchor.x} y={anchor.y} onClose={onClose} placement="corner" />;
}
