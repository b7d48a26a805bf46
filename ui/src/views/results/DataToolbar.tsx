import { QuickFilterBox } from "./QuickFilterBox";

// The strip above a result. Paging, export, the filter bar and the font size
// come later; the quick filter is here already.
export function DataToolbar() {
  return (
    <div className="flex h-8 shrink-0 items-center justify-end border-b border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)] px-2">
      <QuickFilterBox />
    </div>
  );
}
