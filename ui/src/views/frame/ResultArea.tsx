// What a tab shows under its toolbar: loading, the failure, the notice of a
// run given up, the grid, or nothing yet.
import { showsFailureAlone, type Tab } from "../../stores/tabStore";
import { ResultsGrid } from "../results/ResultsGrid";
import { EmptyView, ErrorBlock, LoadingView, NoticeView } from "../common/StatusViews";

const CANCELLED_RUN_TEXT = "Stopped waiting for the query. It may still be running in the database.";

// Once the run has answered after all, its end is known and said.
function cancelledRunText(end: Tab["cancelledRunEnd"]): string {
  if (!end) return CANCELLED_RUN_TEXT;
  if (end.error === null) return "Stopped waiting for the query. It has since finished in the database; its result was not kept.";
  return `Stopped waiting for the query. It has since ended in the database with an error: ${end.error}`;
}

// The first that applies: pending, failed, given up, a result, nothing yet.
export function ResultArea({ tab, loadingText, emptyText }: { tab: Tab | undefined; loadingText: string; emptyText: string }) {
  let body;
  if (tab?.isExecuting) body = <LoadingView text={loadingText} />;
  else if (tab && showsFailureAlone(tab)) body = <ErrorBlock text={tab.error!} />;
  else if (tab?.runCancelled) body = <NoticeView text={cancelledRunText(tab.cancelledRunEnd)} />;
  else if (tab?.result) body = <ResultsGrid result={tab.result} />;
  else body = <EmptyView text={emptyText} />;
  // The grid scrolls itself; the other views fit the area.
  return <div className="flex min-h-0 flex-1 flex-col">{body}</div>;
}
