// The main area while tabs are open, in its own chunk so the first frame need
// not load the editor and grid.
import type { Tab } from "../../stores/tabStore";
import { DataToolbar } from "../results/toolbar/DataToolbar";
import { TabBar } from "../tabs/TabBar";
import { QueryLayout } from "./QueryLayout";
import { ResultArea } from "./ResultArea";

// The main area while tabs are open: a table tab's rows, or a query tab's
// editor above its results.
export function TabLayout({ tab }: { tab: Tab | undefined }) {
  if (tab?.mode === "table") {
    return (
      <div className="flex h-full min-h-0 flex-col">
        <TabBar />
        <DataToolbar />
        <ResultArea tab={tab} loadingText="Loading..." emptyText="No data" />
      </div>
    );
  }
  return <QueryLayout tab={tab} />;
}
