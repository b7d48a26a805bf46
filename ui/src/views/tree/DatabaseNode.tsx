// A database row of the object tree, with its expand-all and collapse-all
// buttons.
import { ChevronDown, ChevronRight, ChevronsDown, ChevronsUp, Database, Loader2 } from "lucide-react";
import type { MouseEvent } from "react";
import type { SchemaNode } from "../../stores/schemaStore";

interface DatabaseNodeProps {
  node: SchemaNode;
  onClick: () => void;
  onMenu: (event: MouseEvent) => void;
  onExpandAll: () => void;
  onCollapseAll: () => void;
  // 0 on the tree's one row the Tab key reaches, -1 on the others.
  tabIndex: number;
}

function RowButton({ title, onClick, children }: { title: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      title={title}
      className="flex h-5 w-5 items-center justify-center rounded text-zinc-500 hover:bg-white/10 hover:text-zinc-200"
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
    >
      {children}
    </button>
  );
}

export function DatabaseNode({ node, onClick, onMenu, onExpandAll, onCollapseAll, tabIndex }: DatabaseNodeProps) {
  const Expander = node.isExpanded ? ChevronDown : ChevronRight;
  const showBulkButtons = node.isExpanded && (node.children?.length ?? 0) > 0;
  return (
    <div
      role="treeitem"
      aria-expanded={node.isExpanded ?? false}
      data-node="database"
      tabIndex={tabIndex}
      className="group flex h-6 cursor-pointer items-center gap-1.5 rounded px-2 text-xs text-zinc-300 hover:bg-[var(--t-surface-hover)] outline-none focus-visible:ring-1 focus-visible:ring-[var(--t-accent)]"
      onClick={onClick}
      onContextMenu={onMenu}
    >
      {node.isLoading ? (
        <Loader2 className="h-3.5 w-3.5 shrink-0 animate-spin text-[var(--t-accent)]" />
      ) : (
        <Expander className="h-3.5 w-3.5 shrink-0 text-zinc-500" />
      )}
      <Database className="h-3.5 w-3.5 shrink-0 text-[var(--t-accent)]" />
      <span className="min-w-0 flex-1 truncate">{node.name}</span>
      {showBulkButtons && (
        <span className="hidden shrink-0 items-center group-hover:flex">
          <RowButton title="Expandir todas as tabelas" onClick={onExpandAll}>
            <ChevronsDown className="h-3 w-3" />
          </RowButton>
          <RowButton title="Recolher todas as tabelas" onClick={onCollapseAll}>
            <ChevronsUp className="h-3 w-3" />
          </RowButton>
        </span>
      )}
    </div>
  );
}
