// The object tree's search box.
import { Search, X } from "lucide-react";

export function TreeSearch({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <div className="mx-2 my-1.5 flex h-7 shrink-0 items-center gap-1.5 rounded border border-[var(--t-border)] bg-black/20 px-2 focus-within:border-[var(--t-accent)]">
      <Search className="h-3.5 w-3.5 shrink-0 text-zinc-500" />
      <input
        type="text"
        value={value}
        placeholder="Search tables & columns…"
        spellCheck={false}
        className="min-w-0 flex-1 bg-transparent text-xs text-zinc-200 placeholder:text-zinc-600 focus:outline-none"
        onChange={(event) => onChange(event.target.value)}
      />
      {value !== "" && (
        <button type="button" title="Clear search" className="shrink-0 text-zinc-500 hover:text-zinc-200" onClick={() => onChange("")}>
          <X className="h-3.5 w-3.5" />
        </button>
      )}
    </div>
  );
}
