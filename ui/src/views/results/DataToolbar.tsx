// The data toolbar (paging, export, font size) comes later; until then an empty strip.
export function DataToolbar() {
  return <div className="h-8 shrink-0 border-b border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)]" />;
}
