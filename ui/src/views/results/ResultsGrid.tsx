import type { QueryResult } from "../../lib/types";

// The results grid comes later; until then a result only shows its size.
export function ResultsGrid({ result }: { result: QueryResult }) {
  return (
    <div className="p-4 text-xs text-zinc-500" data-testid="results-grid-placeholder">
      {result.columns.length} columns
    </div>
  );
}
