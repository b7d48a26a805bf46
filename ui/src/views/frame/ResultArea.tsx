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
  return <div className="min-h-0 flex-1 overflow-auto">{body}</div>;
}
