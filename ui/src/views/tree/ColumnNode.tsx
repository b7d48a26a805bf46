// A column in the object tree, with its type and key mark.
import { Columns3, KeyRound } from "lucide-react";
import type { SchemaNode } from "../../stores/schemaStore";

interface ColumnNodeProps {
  node: SchemaNode;
  nameMatches: boolean;
  typeMatches: boolean;
}

export function ColumnNode({ node, nameMatches, typeMatches }: ColumnNodeProps) {
  const isKey = node.columnInfo?.isPrimaryKey === true;
  const Icon = isKey ? KeyRound : Columns3;
  return (
    <div role="treeitem" data-node="column" className="flex h-6 items-center gap-1.5 pr-2 pl-12 text-xs text-zinc-400">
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
