// The strip of open tabs, scrolled to the active one, with the new-query
// button and the tab menu.
import { useCallback, useEffect, useRef, useState } from "react";
import { Plus } from "lucide-react";
import { useConnectionStore } from "../../stores/connectionStore";
import { queryTabDatabase } from "../../stores/queryTabDatabase";
import { useTabStore } from "../../stores/tabStore";
import { closeTabs } from "./closingTabs";
import { TabItem } from "./TabItem";
import { TabMenu, type TabMenuAnchor } from "./TabMenu";

export function TabBar() {
  const tabs = useTabStore((state) => state.tabs);
  const activeTabId = useTabStore((state) => state.activeTabId);
  const focusedId = useConnectionStore((state) => state.focusedId);
  const activeConfigs = useConnectionStore((state) => state.activeConfigs);
  const [menu, setMenu] = useState<TabMenuAnchor | null>(null);
  const strip = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const store = useTabStore.getState();

  // A tab opened or activated from elsewhere (the tree, a menu) may sit past
  // either end of the strip. jsdom has no scrollIntoView.
  useEffect(() => {
    if (activeTabId === null) return;
    const children = strip.current ? [...strip.current.children] : [];
    const tab = children.find((element) => element instanceof HTMLElement && element.dataset.tabId === activeTabId);
    tab?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [activeTabId, tabs.length]);

  const newQueryTab = () => {
    if (focusedId === null) return;
    store.addTab(focusedId, undefined, queryTabDatabase(focusedId, activeConfigs[focusedId]?.database));
  };

  return (
    <div className="flex h-9 shrink-0 items-stretch border-b border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)]">
      <div ref={strip} role="tablist" className="tab-strip flex min-w-0 items-stretch overflow-x-auto overflow-y-hidden">
        {tabs.map((tab) => (
          <TabItem
            key={tab.id}
            tab={tab}
            active={tab.id === activeTabId}
            connectionName={activeConfigs[tab.connectionId]?.name}
            onActivate={() => store.setActiveTab(tab.id)}
            onClose={() => closeTabs("close", tab.id)}
            onMenu={(x, y) => setMenu({ tabId: tab.id, x, y })}
          />
        ))}
      </div>
      <button
        type="button"
        title="New Query Tab"
        disabled={focusedId === null}
        onClick={newQueryTab}
        className="flex w-9 shrink-0 items-center justify-center text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200 disabled:pointer-events-none disabled:opacity-40"
      >
        <Plus className="h-3.5 w-3.5" />
      </button>
      {menu && <TabMenu anchor={menu} onClose={closeMenu} />}
    </div>
  );
}
