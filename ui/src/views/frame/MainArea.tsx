import { useConnectionStore } from "../../stores/connectionStore";
import { useTabStore } from "../../stores/tabStore";
import { DataToolbar } from "../results/DataToolbar";
import { TabBar } from "../tabs/TabBar";
import { QueryLayout } from "./QueryLayout";
import { ResultArea } from "./ResultArea";
import { WelcomeScreen } from "./WelcomeScreen";

export function MainArea() {
  const anyOpen = useConnectionStore((state) => state.activeIds.length > 0);
  const tabCount = useTabStore((state) => state.tabs.length);
  const activeTab = useTabStore((state) => state.tabs.find((tab) => tab.id === state.activeTabId));

  let layout;
  if (!anyOpen || tabCount === 0) layout = <WelcomeScreen />;
  else if (activeTab?.mode === "table")
    layout = (
      <div className="flex h-full min-h-0 flex-col">
        <TabBar />
        <DataToolbar />
        <ResultArea tab={activeTab} loadingText="Loading..." emptyText="No data" />
      </div>
    );
  else layout = <QueryLayout tab={activeTab} />;

  return <main className="relative min-w-0 flex-1 overflow-hidden bg-[#0a0a0a]">{layout}</main>;
}
