// A table or collection row of the object tree, with its row count.
import { ChevronDown, ChevronRight, Leaf, Table2 } from "lucide-react";
import type { MouseEvent } from "react";
import type { SchemaNode } from "../../stores/schemaStore";

const rowCountFormat = new Intl.NumberFormat();

interface TableNodeProps {
  node: SchemaNode;
  holdsDocuments: boolean;
  onOpen: () => void;
  onExpander: () => void;
  onMenu: (event: MouseEvent) => void;
  // 0 on the tree's one row the Tab key reaches, -1 on the others.
  tabIndex: number;
}

export function TableNode({ node, holdsDocuments, onOpen, onExpander, onMenu, tabIndex }: TableNodeProps) {
  const Expander = node.isExpanded ? ChevronDown : ChevronRight;
  const Icon = holdsDocuments ? Leaf : Table2;
  const rowCount = node.tableInfo?.rowCount;
  return (
    <div
      role="treeitem"
      aria-expanded={node.isExpanded ?? false}
      data-node="table"
      tabIndex={tabIndex}
      className="flex h-6 cursor-pointer items-center gap-1.5 rounded pr-2 pl-5 text-xs text-zinc-300 hover:bg-[var(--t-surface-hover)] outline-none focus-visible:ring-1 focus-visible:ring-[var(--t-accent)]"
      onClick={onOpen}
      onContextMenu={onMenu}
    >
      {/* The arrow keys expand and collapse the row: Tab passes the expander by. */}
      <button
        type="button"
        tabIndex={-1}
        aria-label={node.isExpanded ? "Collapse" : "Expand"}
        className="flex h-4 w-4 shrink-0 items-center justify-center rounded text-zinc-500 hover:bg-white/10 hover:text-zinc-200"
        onClick={(event) => {
          event.stopPropagation();
          onExpander();
        }}
      >
        <Expander className="h-3.5 w-3.5" />
      </button>
      <Icon className="h-3.5 w-3.5 shrink-0 text-zinc-400" />
      <span className="min-w-0 flex-1 truncate">{node.name}</span>
      {rowCount !== null && rowCount !== undefined && (
        <span className="shrink-0 text-[10px] text-zinc-500 tabular-nums">{rowCountFormat.format(rowCount)}</span>
      )}
    </div>
  );
}
