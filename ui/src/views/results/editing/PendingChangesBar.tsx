// The bar of a table's pending edits: their count, copy as SQL, discard and
// apply.
import { useEffect, useRef, useState } from "react";
import { Check, Loader2 } from "lucide-react";
import { copyText } from "../../common/clipboard";
import { pendingSummary } from "./pendingEdits";

const COPIED_MS = 2000;

interface PendingChangesBarProps {
  edits: number;
  inserts: number;
  applying: boolean;
  // The SQL of the pending changes; empty when there is nothing to copy.
  sql: () => string;
  onDiscard: () => void;
  onApply: () => void;
}

function useCopiedLabel() {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = async (text: string) => {
    if (text === "" || !(await copyText(text))) return;
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
  };
  return { copied, copy };
}

const button = "rounded px-2 py-0.5 text-xs disabled:cursor-default disabled:opacity-50";

export function PendingChangesBar({ edits, inserts, applying, sql, onDiscard, onApply }: PendingChangesBarProps) {
  const { copied, copy } = useCopiedLabel();
  if (edits === 0 && inserts === 0) return null;
  return (
    <div data-testid="pending-changes" className="flex shrink-0 items-center gap-2 border-b border-amber-500/30 bg-amber-500/10 px-3 py-1 text-xs">
      <span data-pending-summary className="flex-1 text-amber-300">
        {pendingSummary(edits, inserts)}
      </span>
      <button
        type="button"
        title="Copy generated SQL to clipboard"
        disabled={applying}
        onClick={() => void copy(sql())}
        className={`${button} text-zinc-300 hover:bg-[var(--t-surface-hover)]`}
      >
        {copied ? (
          <span className="flex items-center gap-1">
            <Check className="h-3 w-3" />
            Copied
          </span>
        ) : (
          "SQL"
        )}
      </button>
      <button type="button" disabled={applying} onClick={onDiscard} className={`${button} text-zinc-300 hover:bg-[var(--t-surface-hover)]`}>
        Discard
      </button>
      <button type="button" disabled={applying} onClick={onApply} className={`${button} bg-amber-500/80 font-medium text-black hover:bg-amber-400`}>
        {applying ? (
          <span className="flex items-center gap-1">
            <Loader2 className="h-3 w-3 animate-spin" />
            Applying…
          </span>
        ) : (
          "Apply"
        )}
      </button>
    </div>
  );
}
