// One document of the document view as a card: its fields folded by depth,
// its id, and the copy, edit and two-click delete buttons.
import { Check, ChevronDown, ChevronRight, Copy, Pencil, Trash2 } from "lucide-react";
import { memo, useEffect, useState } from "react";
import type { ColumnInfo, JsonValue as Value } from "../../lib/bridge/types";
import { countWord, documentCopyText, documentIdOf, valueToCopyText, type Document } from "./documentModel";
import { HighlightedText, JsonValue } from "./JsonValue";
import { useCopyMark } from "./useCopyMark";

interface FieldProps {
  name: string;
  value: Value;
  isPrimaryKey: boolean;
  isLast: boolean;
  filter: string;
  expandDepth: number;
}

function DocumentField({ name, value, isPrimaryKey, isLast, filter, expandDepth }: FieldProps) {
  const [copied, copy] = useCopyMark(1200);
  return (
    <div className="group/field relative pr-6" data-field={name}>
      {isPrimaryKey && (
        <span title="Primary key" className="select-none text-amber-400">
          ⚷{" "}
        </span>
      )}
      <span className="text-rose-300">
        "<HighlightedText text={name} filter={filter} />"
      </span>
      :{" "}
      <JsonValue value={value} depth={0} expandDepth={expandDepth} filter={filter} after={isLast ? "" : ","} />
      <button
        type="button"
        title="Copy value"
        onClick={() => void copy(valueToCopyText(value))}
        className="absolute top-0 right-0 hidden select-none rounded p-0.5 text-zinc-400 group-hover/field:inline-flex hover:bg-zinc-700"
      >
        {copied ? <Check className="h-3 w-3" /> : <Copy className="h-3 w-3" />}
      </button>
    </div>
  );
}

function IdChip({ id }: { id: string }) {
  const [copied, copy] = useCopyMark(1200);
  return (
    <button type="button" title="Copy _id" onClick={() => void copy(id)} className="inline-flex max-w-[280px] items-center gap-1 rounded bg-zinc-800 px-1.5 text-zinc-300 hover:bg-zinc-700">
      <span className="truncate">{id}</span>
      {copied && <Check className="h-3 w-3 shrink-0" />}
    </button>
  );
}

const DISARM_AFTER_MS = 3000;

// A delete needs a second click; an armed button disarms on its own.
function DeleteButton({ onConfirm }: { onConfirm: () => void }) {
  const [armed, setArmed] = useState(false);
  useEffect(() => {
    if (!armed) return;
    const timer = setTimeout(() => setArmed(false), DISARM_AFTER_MS);
    return () => clearTimeout(timer);
  }, [armed]);
  const onClick = () => {
    if (armed) onConfirm();
    setArmed(!armed);
  };
  return armed ? (
    <button type="button" title="Click again to permanently delete" onClick={onClick} className="rounded bg-red-500/20 px-1 text-red-300 hover:bg-red-500/30">
      Confirm
    </button>
  ) : (
    <button type="button" title="Delete document" onClick={onClick} className="rounded p-0.5 hover:bg-zinc-700">
      <Trash2 className="h-3 w-3" />
    </button>
  );
}

interface DocumentCardProps {
  rowIndex: number;
  document: Document;
  columns: ColumnInfo[];
  filter: string;
  generation: number;
  expandDepth: number;
  collapsed: boolean;
  deleting: boolean;
  canEdit: boolean;
  canDelete: boolean;
  fontSize: number;
  onToggleCollapse: (rowIndex: number) => void;
  onEdit: (rowIndex: number) => void;
  onDelete: (rowIndex: number) => void;
}

// Columns in their order, each once (the document holds a repeated name's last cell).
function shownFields(columns: ColumnInfo[], document: Document): ColumnInfo[] {
  const seen = new Set<string>();
  return columns.filter((column) => document.has(column.name) && !seen.has(column.name) && seen.add(column.name));
}

export const DocumentCard = memo(function DocumentCard(props: DocumentCardProps) {
  const { rowIndex, document, columns, filter, generation, expandDepth, collapsed, deleting, fontSize } = props;
  const [copied, copy] = useCopyMark(1500);
  const fields = shownFields(columns, document);
  const id = documentIdOf(document);
  const Fold = collapsed ? ChevronRight : ChevronDown;
  return (
    <div className={`group rounded border border-zinc-800 bg-zinc-900/60 ${deleting ? "pointer-events-none opacity-50" : ""}`} data-document={rowIndex}>
      <div className="flex items-center gap-2 border-b border-zinc-800 px-2 py-1 text-xs text-zinc-400">
        <button type="button" title={collapsed ? "Expand document" : "Collapse document"} onClick={() => props.onToggleCollapse(rowIndex)} className="select-none">
          <Fold className="h-3.5 w-3.5" />
        </button>
        <span className="text-zinc-500">#{rowIndex + 1}</span>
        {id !== null && <IdChip id={id} />}
        <span>{countWord(fields.length, "field")}</span>
        <span className="ml-auto hidden items-center gap-1 group-hover:flex">
          <button type="button" title="Copy document as JSON" onClick={() => void copy(documentCopyText(document))} className="inline-flex items-center gap-1 rounded px-1 hover:bg-zinc-700">
            {copied ? <Check className="h-3 w-3" /> : <Copy className="h-3 w-3" />}
            {copied ? "Copied" : "Copy"}
          </button>
          {props.canEdit && (
            <button type="button" title="Edit document" onClick={() => props.onEdit(rowIndex)} className="inline-flex items-center gap-1 rounded px-1 hover:bg-zinc-700">
              <Pencil className="h-3 w-3" />
              Edit
            </button>
          )}
          {props.canDelete && <DeleteButton onConfirm={() => props.onDelete(rowIndex)} />}
        </span>
      </div>
      {!collapsed && (
        <div key={generation} className="select-text px-3 py-1.5 font-mono whitespace-pre-wrap break-all" style={{ fontSize }}>
          {fields.map((column, index) => (
            <DocumentField
              key={column.name}
              name={column.name}
              value={document.get(column.name) ?? null}
              isPrimaryKey={column.isPrimaryKey}
              isLast={index === fields.length - 1}
              filter={filter}
              expandDepth={expandDepth}
            />
          ))}
        </div>
      )}
    </div>
  );
});
