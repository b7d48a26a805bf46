// The saved queries grouped by connection, with their menu, rename and open.
import { useCallback, useState } from "react";
import { Check, ChevronDown, ChevronRight, Database, FileText, Leaf, Loader2 } from "lucide-react";
import { useConnectionStore } from "../../stores/connectionStore";
import { type SavedQuery, useSavedQueryStore } from "../../stores/savedQueryStore";
import { useTabStore } from "../../stores/tabStore";
import { ContextMenu } from "../common/ContextMenu";
import { copyText } from "../common/clipboard";
import { openSavedQuery } from "./openSavedQuery";
import { renamedTo, savedQueryListing, type SavedQueryGroup } from "./savedQueryGroups";
import { isDocumentStore } from "../../lib/drivers";

interface MenuAnchor {
  id: string;
  x: number;
  y: number;
}

function RenameInput({ query, onDone }: { query: SavedQuery; onDone: () => void }) {
  const [text, setText] = useState(query.name);
  const confirm = () => {
    const name = renamedTo(query.name, text);
    if (name !== null) useSavedQueryStore.getState().renameQuery(query.id, name);
    onDone();
  };
  return (
    <div className="flex h-7 items-center gap-1 px-2 pl-6">
      <input
        ref={(input) => {
          if (input && document.activeElement !== input) {
            input.focus();
            input.select();
          }
        }}
        aria-label="Rename saved query"
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") confirm();
          else if (event.key === "Escape") onDone();
        }}
        onBlur={confirm}
        className="h-5 min-w-0 flex-1 rounded border border-[var(--t-accent)] bg-[var(--t-bg)] px-1 text-xs text-zinc-200"
      />
      <button type="button" title="Rename" onMouseDown={(event) => event.preventDefault()} onClick={confirm} className="rounded p-0.5 text-zinc-400 hover:text-zinc-100">
        <Check className="h-3 w-3" />
      </button>
    </div>
  );
}

function GroupHeader(props: { connectionId: string; folded: boolean; connecting: boolean; onToggle: () => void }) {
  const activeConfig = useConnectionStore((state) => state.activeConfigs[props.connectionId]);
  const savedConfig = useConnectionStore((state) => state.saved.find((record) => record.id === props.connectionId));
  const record = activeConfig ?? savedConfig;
  const open = activeConfig !== undefined;
  const Chevron = props.folded ? ChevronRight : ChevronDown;
  const Kind = isDocumentStore(record?.driver) ? Leaf : Database;
  return (
    <div role="button" onClick={props.onToggle} className="flex h-7 cursor-pointer items-center gap-1.5 px-2 text-xs hover:bg-[var(--t-surface-hover)]">
      {props.connecting ? <Loader2 className="h-3 w-3 animate-spin text-zinc-400" /> : <Chevron className="h-3 w-3 text-zinc-500" />}
      <Kind className="h-3 w-3 text-zinc-500" />
      <span className={`min-w-0 flex-1 truncate ${open ? "text-zinc-300" : "text-zinc-500"}`}>{record?.name ?? props.connectionId.slice(0, 8)}</span>
      {!open && <span className="text-[10px] text-zinc-600">{props.connecting ? "connecting…" : "offline"}</span>}
    </div>
  );
}

function QueryRow(props: { query: SavedQuery; linked: boolean; menuOpen: boolean; onOpen: () => void; onMenu: (x: number, y: number) => void }) {
  const tone = props.linked ? "bg-[var(--t-accent)]/15 text-zinc-100" : props.menuOpen ? "bg-[var(--t-surface-hover)] text-zinc-300" : "text-zinc-300";
  return (
    <div
      role="button"
      data-saved-query={props.query.id}
      onClick={props.onOpen}
      onContextMenu={(event) => {
        event.preventDefault();
        props.onMenu(event.clientX, event.clientY);
      }}
      className={`flex h-7 cursor-pointer items-center gap-1.5 px-2 pl-6 text-xs hover:bg-[var(--t-surface-hover)] ${tone}`}
    >
      <FileText className="h-3 w-3 shrink-0 text-zinc-500" />
      <span className="min-w-0 flex-1 truncate" data-saved-name>{props.query.name}</span>
      {props.query.database ? <span className="max-w-20 truncate text-[10px] text-zinc-600">{props.query.database}</span> : null}
    </div>
  );
}

function Empty() {
  return (
    <div className="flex flex-col items-center gap-1 px-3 py-6 text-center text-xs text-zinc-500">
      <FileText className="h-5 w-5 text-zinc-600" />
      <span>No saved queries</span>
      <span className="text-[10px] text-zinc-600">Use "Save" in the editor toolbar</span>
    </div>
  );
}

export function SavedQueryList({ search }: { search: string }) {
  const saved = useSavedQueryStore((state) => state.saved);
  const linkedId = useTabStore((state) => state.tabs.find((tab) => tab.id === state.activeTabId)?.savedQueryId);
  const [folded, setFolded] = useState<ReadonlySet<string>>(new Set());
  const [renaming, setRenaming] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuAnchor | null>(null);
  const [connecting, setConnecting] = useState<string | null>(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  const listing = savedQueryListing(saved, search);
  if (listing.state === "none") return <Empty />;
  if (listing.state === "no-results") return <div className="px-3 py-4 text-center text-xs text-zinc-500">No results</div>;

  const open = (query: SavedQuery) =>
    void openSavedQuery(query, (on) => setConnecting(on ? query.connectionId : null));
  const toggle = (id: string) =>
    setFolded((was) => {
      const next = new Set(was);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  const menuQuery = menu ? saved.find((record) => record.id === menu.id) : undefined;

  const group = ({ connectionId, queries }: SavedQueryGroup) => (
    <div key={connectionId} data-saved-group={connectionId}>
      <GroupHeader connectionId={connectionId} folded={folded.has(connectionId)} connecting={connecting === connectionId} onToggle={() => toggle(connectionId)} />
      {!folded.has(connectionId) &&
        queries.map((query) =>
          renaming === query.id ? (
            <RenameInput key={query.id} query={query} onDone={() => setRenaming(null)} />
          ) : (
            <QueryRow
              key={query.id}
              query={query}
              linked={query.id === linkedId}
              menuOpen={menu?.id === query.id}
              onOpen={() => open(query)}
              onMenu={(x, y) => setMenu({ id: query.id, x, y })}
            />
          ),
        )}
    </div>
  );

  return (
    <div className="py-1">
      {listing.groups.map(group)}
      {menu && menuQuery && (
        <ContextMenu
          x={menu.x}
          y={menu.y}
          onClose={closeMenu}
          items={[
            { label: "Open", onSelect: () => open(menuQuery) },
            { label: "Copy query", onSelect: () => copyText(menuQuery.query) },
            { separator: true },
            { label: "Rename", shortcut: "F2", onSelect: () => setRenaming(menuQuery.id) },
            { label: "Delete", danger: true, onSelect: () => useSavedQueryStore.getState().removeQuery(menuQuery.id) },
          ]}
        />
      )}
    </div>
  );
}
