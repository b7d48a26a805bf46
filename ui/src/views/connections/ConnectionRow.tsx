// One saved connection in the list: its kind, address and latency, and the
// action buttons made only while the row is pointed at or focused.
import { Loader2, Pencil, Plug, Trash2, Unplug } from "lucide-react";
import { useState, type FocusEvent, type ReactNode } from "react";
import type { SavedConnection } from "../../stores/connectionStore";
import { connectionDetailText } from "../../lib/connections/connectionAddress";
import { shortMaskedUri } from "../../lib/connections/uri";
import { DriverIcon } from "./DriverIcon";
import { LatencyBadge } from "./LatencyBadge";
import { ConnectionStateDot } from "../common/ConnectionStateDot";

interface ConnectionRowProps {
  record: SavedConnection;
  isOpen: boolean;
  isFocused: boolean;
  // Some connect is under way (the Connect buttons wait for it) / this row's is.
  isConnecting: boolean;
  connectingHere: boolean;
  latencyMs: number | undefined;
  // Why the server did not answer its last ping or command, if it did not.
  unanswered: string | undefined;
  onOpen(): void;
  onConnect(): void;
  onDisconnect(): void;
  onEdit(): void;
  onRemove(): void;
}

// The second line of a row: a MongoDB URI (masked and cut), a SQLite file, a
// DynamoDB endpoint, otherwise the host, port and database the record stores.
function connectionDetail(record: SavedConnection): { text: string; monospace: boolean } {
  if (record.driver === "mongodb" && record.connectionString) {
    return { text: shortMaskedUri(record.connectionString), monospace: true };
  }
  return { text: connectionDetailText(record), monospace: false };
}

function rowLook(isOpen: boolean, isFocused: boolean): string {
  if (isFocused) return "bg-[var(--t-accent)]/15 text-zinc-100";
  if (isOpen) return "bg-[var(--c-success)]/5 text-zinc-200 hover:bg-[var(--t-surface-hover)]";
  return "text-zinc-300 hover:bg-[var(--t-surface-hover)]";
}

function RowButton({ title, onClick, disabled, children }: { title: string; onClick(): void; disabled?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      disabled={disabled}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className="rounded p-1 text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-100 disabled:cursor-not-allowed disabled:opacity-40"
    >
      {children}
    </button>
  );
}

// Whether the pointer is over the row or the focus inside it: its action
// buttons exist only then. Hidden buttons on every row of a long list held
// about 0.1 MiB of the web process each.
function useRowActive() {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const handlers = {
    onMouseEnter: () => setHovered(true),
    onMouseLeave: () => setHovered(false),
    onFocus: () => setFocused(true),
    onBlur: (event: FocusEvent<HTMLDivElement>) => {
      if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setFocused(false);
    },
  };
  return { active: hovered || focused, handlers };
}

function RowActions(props: ConnectionRowProps) {
  return (
    <span className="flex shrink-0 items-center">
      {props.isOpen ? (
        <RowButton title="Disconnect" onClick={props.onDisconnect}>
          <Unplug className="h-3.5 w-3.5" />
        </RowButton>
      ) : (
        <RowButton title="Connect" onClick={props.onConnect} disabled={props.isConnecting}>
          <Plug className="h-3.5 w-3.5" />
        </RowButton>
      )}
      <RowButton title="Edit" onClick={props.onEdit}>
        <Pencil className="h-3.5 w-3.5" />
      </RowButton>
      <RowButton title="Remove" onClick={props.onRemove}>
        <Trash2 className="h-3.5 w-3.5" />
      </RowButton>
    </span>
  );
}

export function ConnectionRow(props: ConnectionRowProps) {
  const { record, isOpen, isFocused, latencyMs } = props;
  const detail = connectionDetail(record);
  const { active, handlers } = useRowActive();
  return (
    <div
      data-connection-id={record.id}
      className={`relative flex items-center gap-2 rounded-md px-2 py-1.5 ${rowLook(isOpen, isFocused)}`}
      {...handlers}
    >
      <DriverIcon
        driver={record.driver}
        className={`h-4 w-4 shrink-0 ${isOpen ? "text-[var(--t-accent)]" : "text-zinc-500"}`}
      />
      <button type="button" onClick={props.onOpen} className="min-w-0 flex-1 cursor-pointer text-left">
        <span className="flex items-center gap-1.5">
          <span className="truncate text-[13px] font-medium">{record.name}</span>
          {isOpen && <ConnectionStateDot unanswered={props.unanswered} />}
          {isOpen && props.unanswered === undefined && latencyMs !== undefined && <LatencyBadge ms={latencyMs} />}
          {props.connectingHere && (
            <span role="status" data-connecting className="flex shrink-0 items-center gap-1 text-[10px] text-zinc-500">
              <Loader2 className="h-3 w-3 animate-spin" />
              Connecting…
            </span>
          )}
        </span>
        <span className={`block truncate text-[11px] text-zinc-500 ${detail.monospace ? "font-mono" : ""}`}>
          {detail.text}
        </span>
      </button>
      {active && <RowActions {...props} />}
      {isFocused && <span className="absolute top-1 right-0 bottom-1 w-0.5 rounded-full bg-[var(--t-accent)]" />}
    </div>
  );
}
