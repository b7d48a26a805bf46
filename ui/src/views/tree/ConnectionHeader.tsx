// An open connection's header row in the object tree.
import { ChevronDown, ChevronRight, Database, Leaf } from "lucide-react";
import { isDocumentStore } from "../../lib/drivers";
import { useUnanswered } from "../../stores/connectionHealthStore";
import type { SavedConnection } from "../../stores/connectionStore";
import { ConnectionStateDot } from "../common/ConnectionStateDot";

interface ConnectionHeaderProps {
  record: SavedConnection;
  isHidden: boolean;
  isFocused: boolean;
  onClick: () => void;
}

export function ConnectionHeader({ record, isHidden, isFocused, onClick }: ConnectionHeaderProps) {
  const Expander = isHidden ? ChevronRight : ChevronDown;
  const Icon = isDocumentStore(record.driver) ? Leaf : Database;
  const unanswered = useUnanswered(record.id);
  const tone = isFocused ? "text-[var(--t-accent)]" : "text-zinc-400 hover:text-zinc-200";
  return (
    <button
      type="button"
      data-connection-header={record.id}
      aria-expanded={!isHidden}
      className={`relative flex h-7 w-full items-center gap-1.5 px-2 text-left text-[11px] font-semibold tracking-wider hover:bg-[var(--t-surface-hover)] ${tone}`}
      onClick={onClick}
    >
      {isFocused && <span className="absolute top-1 bottom-1 left-0 w-0.5 rounded-r bg-[var(--t-accent)]" />}
      <Expander className="h-3.5 w-3.5 shrink-0" />
      <Icon className="h-3.5 w-3.5 shrink-0" />
      <span className="min-w-0 flex-1 truncate [font-variant:small-caps]">{record.name}</span>
      <ConnectionStateDot unanswered={unanswered} pulse />
    </button>
  );
}
