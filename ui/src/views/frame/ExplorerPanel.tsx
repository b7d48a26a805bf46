// The saved-queries panel at the window's right, folded to one button or
// open with its search box.
import { useEffect, useRef, useState } from "react";
import { Bookmark, ChevronDown, ChevronRight, Search, X } from "lucide-react";
import { useListFrameOut } from "../../lib/startup/firstFrame";
import { useSavedQueryStore } from "../../stores/savedQueryStore";
import { SavedQueryList } from "../query/SavedQueryList";

function SearchBox({ text, onChange, onClear }: { text: string; onChange: (text: string) => void; onClear: () => void }) {
  const inputRef = useRef<HTMLInputElement>(null);
  useEffect(() => inputRef.current?.focus(), []);
  return (
    <div className="flex h-8 items-center gap-1.5 border-b border-[var(--t-border-subtle)] px-2">
      <Search className="h-3 w-3 shrink-0 text-zinc-500" />
      <input
        ref={inputRef}
        value={text}
        onChange={(event) => onChange(event.target.value)}
        placeholder="Filter..."
        className="min-w-0 flex-1 bg-transparent text-xs text-zinc-200 placeholder:text-zinc-600"
      />
      <button type="button" title="Clear" onClick={onClear} className="rounded p-0.5 text-zinc-500 hover:text-zinc-200">
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}

function SectionHeader(props: { expanded: boolean; count: number; canFilter: boolean; onToggle: () => void; onFilter: () => void }) {
  const Chevron = props.expanded ? ChevronDown : ChevronRight;
  return (
    <div
      role="button"
      onClick={props.onToggle}
      className="group flex h-7 cursor-pointer items-center gap-1 px-2 text-[11px] font-semibold uppercase tracking-wider text-zinc-400 hover:text-zinc-200"
    >
      <Chevron className="h-3 w-3" />
      <span className="flex-1">Saved Queries</span>
      {props.count > 0 && <span className="rounded bg-[var(--t-surface-hover)] px-1.5 text-[10px] text-zinc-400">{props.count}</span>}
      {props.canFilter && (
        <button
          type="button"
          title="Filter"
          onClick={(event) => {
            event.stopPropagation();
            props.onFilter();
          }}
          className="hidden rounded p-0.5 text-zinc-500 hover:text-zinc-200 group-hover:block"
        >
          <Search className="h-3 w-3" />
        </button>
      )}
    </div>
  );
}

export function ExplorerPanel() {
  const [open, setOpen] = useState(true);
  const [search, setSearch] = useState("");
  const [searchShown, setSearchShown] = useState(false);
  const [expanded, setExpanded] = useState(true);
  const count = useSavedQueryStore((state) => state.saved.length);
  const listFrameOut = useListFrameOut();

  if (!open) {
    return (
      <aside className="flex w-10 shrink-0 flex-col items-center border-l border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)] pt-2">
        <button
          type="button"
          title="Open saved queries"
          onClick={() => setOpen(true)}
          className="rounded p-1.5 text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200"
        >
          <Bookmark className="h-4 w-4" />
        </button>
      </aside>
    );
  }

  const panelLook = "flex w-60 min-w-48 max-w-80 shrink-0 flex-col border-l border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)]";
  // Its place is kept while the saved list's first frame is drawn.
  if (!listFrameOut) return <aside className={panelLook} />;

  return (
    <aside className={panelLook}>
      <div className="flex h-9 shrink-0 items-center justify-between border-b border-[var(--t-border-subtle)] px-3">
        <span className="text-xs font-semibold text-zinc-300">Explorer</span>
        <button
          type="button"
          title="Close panel"
          onClick={() => setOpen(false)}
          className="rounded p-1 text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200"
        >
          <X className="h-3.5 w-3.5" />
        </button>
      </div>
      {searchShown && (
        <SearchBox
          text={search}
          onChange={setSearch}
          onClear={() => {
            setSearch("");
            setSearchShown(false);
          }}
        />
      )}
      <SectionHeader
        expanded={expanded}
        count={count}
        canFilter={!searchShown}
        onToggle={() => setExpanded((was) => !was)}
        onFilter={() => setSearchShown(true)}
      />
      {expanded && (
        <div className="min-h-0 flex-1 overflow-y-auto">
          <SavedQueryList search={search} />
        </div>
      )}
    </aside>
  );
}
