import type { Tab } from "../../stores/tabStore";
import { ResultsGrid } from "../results/ResultsGrid";
import { EmptyView, ErrorBlock, LoadingView } from "../common/StatusViews";

// The first that applies: pending, failed, a result, nothing yet.
export function ResultArea({ tab, loadingText, emptyText }: { tab: Tab | undefined; loadingText: string; emptyText: string }) {
  let body;
  if (tab?.isExecuting) body = <LoadingView text={loadingText} />;
  else if (tab?.error) body = <ErrorBlock text={tab.error} />;
  else if (tab?.result) body = <ResultsGrid result={tab.result} />;
  else body = <EmptyView text={emptyText} />;
  // The grid scrolls itself; the other views fit the area.
  return <div className="flex min-h-0 flex-1 flex-col">{body}</div>;
}
