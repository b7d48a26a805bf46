// The query toolbar comes with the saved-query list; until then it is an empty strip.
export function QueryToolbar() {
  return <div className="h-9 shrink-0 border-b border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)]" />;
}
