// The object tree of one open connection: its databases, tables and columns
// as SchemaStore holds them, filtered by the sidebar's search.
import { Loader2, X } from "lucide-react";
import { memo, useCallback, useDeferredValue, useMemo, useState, type MouseEvent } from "react";
import { isDocumentStore } from "../../lib/drivers";
import type { DriverType } from "../../lib/bridge/types";
import { useSchemaStore } from "../../stores/schemaStore";
import { ContextMenu, type ContextMenuItem } from "../common/ContextMenu";
import { ColumnNode } from "./ColumnNode";
import { DatabaseNode } from "./DatabaseNode";
import { ErrorLine } from "./ErrorLine";
import { TableNode } from "./TableNode";
import { rowOffsets, treeRows, type TreeRow } from "./treeRows";
import { TreeOverlays, type TreeOverlay } from "./TreeOverlays";
import { useTreeActions, type TreeActions } from "./useTreeActions";
import { useTreeKeys } from "./useTreeKeys";
import { rowWindow, useListView } from "./useWindowedRows";

interface OpenMenu {
  x: number;
  y: number;
  items: ContextMenuItem[];
}

interface ConnectionTreeProps {
  connectionId: string;
  driver: DriverType;
  search: string;
}

function Notice({ text, onDismiss }: { text: string; onDismiss: () => void }) {
  return (
    <div role="alert" className="mx-2 my-1 flex items-start gap-1 rounded border border-red-500/30 bg-red-500/5 p-1.5">
      <span className="min-w-0 flex-1 text-[11px] break-words text-[#ef4444] select-text">{text}</span>
      <button type="button" title="Dismiss" className="shrink-0 text-zinc-500 hover:text-zinc-200" onClick={onDismiss}>
        <X className="h-3 w-3" />
      </button>
    </div>
  );
}

interface RowProps {
  row: TreeRow;
  // The tree's one row the Tab key reaches.
  tabbable: boolean;
  actions: TreeActions;
  holdsDocuments: boolean;
  openMenu: OpenMenuAt;
}

// Memoised: a store write re-draws only the rows whose node it replaced.
const Row = memo(function Row({ row, tabbable, actions, holdsDocuments, openMenu }: RowProps) {
  const tabIndex = tabbable ? 0 : -1;
  switch (row.kind) {
    case "database": {
      const { node } = row;
      return (
        <DatabaseNode
          node={node}
          onClick={() => actions.clickDatabase(node)}
          onMenu={(event) => openMenu(event, actions.databaseMenu(node.name))}
          onExpandAll={() => actions.expandAll(node.name)}
          onCollapseAll={() => actions.collapseAll(node.name)}
          tabIndex={tabIndex}
        />
      );
    }
    case "table": {
      const { database, node } = row;
      return (
        <TableNode
          node={node}
          holdsDocuments={holdsDocuments}
          onOpen={() => actions.openTable(database, node.name)}
          onExpander={() => actions.clickTableExpander(database, node)}
          onMenu={(event) => openMenu(event, actions.tableMenu(database, node.name))}
          tabIndex={tabIndex}
        />
      );
    }
    case "column":
      return <ColumnNode node={row.node} nameMatches={row.nameMatches} typeMatches={row.typeMatches} tabIndex={tabIndex} />;
    case "error":
      return <ErrorLine text={row.text} depth={row.depth} />;
  }
}, sameRow);

// Rows are made afresh on every write; they are the same when they show the
// same node (nodes are replaced, never changed in place) the same way.
function sameRow(before: RowProps, after: RowProps): boolean {
  if (
    before.actions !== after.actions ||
    before.tabbable !== after.tabbable ||
    before.holdsDocuments !== after.holdsDocuments ||
    before.openMenu !== after.openMenu
  ) {
    return false;
  }
  const a = before.row;
  const b = after.row;
  if (a.kind !== b.kind) return false;
  switch (a.kind) {
    case "database":
      return b.kind === "database" && a.node === b.node;
    case "table":
      return b.kind === "table" && a.node === b.node && a.database === b.database;
    case "column":
      return b.kind === "column" && a.node === b.node && a.nameMatches === b.nameMatches && a.typeMatches === b.typeMatches;
    case "error":
      return b.kind === "error" && a.text === b.text && a.depth === b.depth;
  }
}

type OpenMenuAt = (event: MouseEvent, items: ContextMenuItem[]) => void;

export function ConnectionTree({ connectionId, driver, search }: ConnectionTreeProps) {
  const entry = useSchemaStore((state) => state.schemas.get(connectionId));
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [overlay, setOverlay] = useState<TreeOverlay | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const actions = useTreeActions(connectionId, driver, setOverlay, setNotice);
  const closeMenu = useCallback(() => setMenu(null), []);
  const closeOverlay = useCallback(() => setOverlay(null), []);

  // Drawn as a deferred value: React then renders a big change (thousands of
  // tables arriving at once) in short slices instead of one long task.
  const nodes = useDeferredValue(entry?.nodes);
  const searchLower = search.toLowerCase();
  const rows = useMemo(() => treeRows(nodes ?? [], searchLower), [nodes, searchLower]);
  const offsets = useMemo(() => rowOffsets(rows), [rows]);
  const [view, listRef] = useListView();
  const { first, last } = rowWindow(offsets, view);
  const keys = useTreeKeys(rows, offsets, actions);

  // A right click on a table opens only the table's menu, never its database's too.
  const openMenu = useCallback<OpenMenuAt>((event, items) => {
    event.preventDefault();
    event.stopPropagation();
    setMenu({ x: event.clientX, y: event.clientY, items });
  }, []);

  // Drawn whatever the tree shows, so that a reload of the databases does
  // not take an open dialog, and what was typed in it, away.
  const overlays = <TreeOverlays connectionId={connectionId} driver={driver} overlay={overlay} onClose={closeOverlay} />;
  if (entry?.isLoading) {
    return (
      <div className="flex justify-center py-3">
        <Loader2 className="h-4 w-4 animate-spin text-[var(--t-accent)]" />
        {overlays}
      </div>
    );
  }

  const shown = rows.slice(first, last + 1);
  return (
    <div role="tree" ref={keys.tree} data-tree-connection={connectionId} className="pb-1" onKeyDown={keys.onKeyDown} onFocus={keys.onFocus}>
      {notice !== null && <Notice text={notice} onDismiss={() => setNotice(null)} />}
      {!entry || entry.nodes.length === 0 ? (
        <>
          <div className="px-3 py-2 text-xs text-zinc-500">No databases found</div>
          {entry?.error !== undefined && <ErrorLine text={entry.error} depth={0} />}
        </>
      ) : (
        <div ref={listRef} className="relative" data-row-count={rows.length} style={{ height: offsets[rows.length] }}>
          {shown.map((row, index) => (
            <div key={row.key} data-row-key={row.key} className="absolute right-0 left-0" style={{ top: offsets[first + index] }}>
              <Row row={row} tabbable={row.key === keys.tabbableKey} actions={actions} holdsDocuments={isDocumentStore(driver)} openMenu={openMenu} />
            </div>
          ))}
        </div>
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menu.items} onClose={closeMenu} />}
      {overlays}
    </div>
  );
}
