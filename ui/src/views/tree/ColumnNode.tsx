// A column in the object tree, with its type and key mark.
import { Columns3, KeyRound } from "lucide-react";
import type { SchemaNode } from "../../stores/schemaStore";

interface ColumnNodeProps {
  node: SchemaNode;
  nameMatches: boolean;
  typeMatches: boolean;
  // 0 on the tree's one row the Tab key reaches, -1 on the others.
  tabIndex: number;
}

export function ColumnNode({ node, nameMatches, typeMatches, tabIndex }: ColumnNodeProps) {
  const isKey = node.columnInfo?.isPrimaryKey === true;
  const Icon = isKey ? KeyRound : Columns3;
  return (
    <div
      role="treeitem"
      data-node="column"
      tabIndex={tabIndex}
      className="flex h-6 items-center gap-1.5 rounded pr-2 pl-12 text-xs text-zinc-400 outline-none focus-visible:ring-1 focus-visible:ring-[var(--t-accent)]"
    >
      <Icon className={`h-3 w-3 shrink-0 ${isKey ? "text-[#eab308]" : "text-zinc-500"}`} />
      <span className={`min-w-0 flex-1 truncate ${nameMatches ? "text-[var(--t-accent)]" : ""}`}>{node.name}</span>
      <span
        className={`max-w-[45%] shrink-0 truncate font-mono text-[10px] ${typeMatches ? "text-[var(--t-accent)] opacity-70" : "text-zinc-600"}`}
      >
        {node.columnInfo?.dataType}
      </span>
    </div>
  );
}
