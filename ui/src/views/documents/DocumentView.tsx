// The document view of a result: its cards in a virtual list, filtered and
// folded together, in place of the grid.
import { useVirtualizer } from "@tanstack/react-virtual";
import { Braces, ChevronsDownUp, ChevronsUpDown, Plus, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { rowPositions } from "../../lib/bridge/resultRows";
import type { QueryResult } from "../../lib/bridge/types";
import { useFontSizeStore } from "../../stores/fontSizeStore";
import { DocumentCard } from "./DocumentCard";
import { documentOf, type Document, emptyListTexts, headerCountText, INITIAL_EXPAND_DEPTH, shownRowIndices } from "./documentModel";

const CARD_OVERSCAN = 8;
const ESTIMATED_CARD_HEIGHT = 160;
const LIST_PADDING = 10;

interface DocumentViewProps {
  result: QueryResult;
  filter: string | undefined;
  canEdit: boolean;
  canDelete: boolean;
  canInsert: boolean;
  deletingRows: ReadonlySet<number>;
  error: string | null;
  onDismissError: () => void;
  onDeleteRow: (rowIndex: number) => void;
  onEditDocument: (rowIndex: number) => void;
  onInsertDocument: () => void;
  // The tab's insert rows, which only the table view shows.
  pendingInserts?: number;
  // The columns whose cells are their JSON documents' texts.
  jsonColumns?: ReadonlySet<string>;
}

// Collapsed cards survive a new result of the same shape only.
function useCollapsedSet(result: QueryResult) {
  const [collapsed, setCollapsed] = useState<ReadonlySet<number>>(new Set());
  const shape = `${result.columns.length}x${result.rows.length}`;
  const lastShape = useRef(shape);
  useEffect(() => {
    if (lastShape.current !== shape) setCollapsed(new Set());
    lastShape.current = shape;
  }, [shape]);
  return [collapsed, setCollapsed] as const;
}

function ErrorBanner({ error, onDismiss }: { error: string; onDismiss: () => void }) {
  return (
    <div className="flex shrink-0 items-start gap-2 border-b border-red-500/30 bg-red-500/10 px-3 py-1.5 text-xs text-red-300">
      <span className="font-semibold">Error:</span>
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{error}</span>
      <button type="button" aria-label="Dismiss error" onClick={onDismiss} className="rounded px-1 hover:bg-red-500/20">
        <X className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}

export function DocumentView(props: DocumentViewProps) {
  const { result } = props;
  const fontSize = useFontSizeStore((state) => state.fontSize);
  const filter = (props.filter ?? "").trim();
  const [expandDepth, setExpandDepth] = useState(INITIAL_EXPAND_DEPTH);
  const [generation, setGeneration] = useState(0);
  const [collapsed, setCollapsed] = useCollapsedSet(result);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the rows alone decide what is shown
  const shown = useMemo(() => shownRowIndices(result, filter), [result.rows, filter]);

  // Built when a card is first drawn, so that memoised cards keep their input.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- a new result empties the cache
  const documents = useMemo(() => new Map<number, Document>(), [result]);
  const documentAt = (rowIndex: number) => {
    let document = documents.get(rowIndex);
    if (!document) documents.set(rowIndex, (document = documentOf(result.columns, result.rows.row(rowIndex) ?? [], props.jsonColumns)));
    return document;
  };
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ESTIMATED_CARD_HEIGHT,
    overscan: CARD_OVERSCAN,
    paddingStart: LIST_PADDING,
    paddingEnd: LIST_PADDING,
    getItemKey: (position) => shown[position],
  });

  const collapseAll = () => {
    setExpandDepth(0);
    setGeneration((value) => value + 1);
    setCollapsed(new Set(rowPositions(result.rows)));
  };
  const expandAll = () => {
    setExpandDepth(Infinity);
    setGeneration((value) => value + 1);
    setCollapsed(new Set());
  };
  const toggleCollapse = useCallback(
    (rowIndex: number) =>
      setCollapsed((current) => {
        const next = new Set(current);
        if (!next.delete(rowIndex)) next.add(rowIndex);
        return next;
      }),
    [setCollapsed],
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="document-view">
      {props.error && <ErrorBanner error={props.error} onDismiss={props.onDismissError} />}
      <div className="flex shrink-0 items-center gap-2 border-b border-zinc-800 px-3 py-1 text-xs text-zinc-400">
        <Braces className="h-3.5 w-3.5" />
        <span data-testid="document-count">{headerCountText(shown.length, result.rows.length, filter)}</span>
        <span className="ml-auto flex items-center gap-1">
          <button type="button" title="Collapse all documents" onClick={collapseAll} className="rounded p-1 hover:bg-zinc-700">
            <ChevronsDownUp className="h-3.5 w-3.5" />
          </button>
          <button type="button" title="Expand all fields" onClick={expandAll} className="rounded p-1 hover:bg-zinc-700">
            <ChevronsUpDown className="h-3.5 w-3.5" />
          </button>
          {props.canInsert && (
            <>
              <span className="mx-1 h-4 w-px bg-zinc-700" />
              <button type="button" title="Insert a new document into this collection" onClick={props.onInsertDocument} className="inline-flex items-center gap-1 rounded px-1 hover:bg-zinc-700">
                <Plus className="h-3.5 w-3.5" />
                Insert Document
              </button>
            </>
          )}
        </span>
      </div>
      {shown.length === 0 ? (
        <div className="p-4 text-center text-xs text-zinc-400" data-testid="document-empty">
          {emptyListTexts(result.rows.length, props.pendingInserts ?? 0).map((text) => (
            <div key={text}>{text}</div>
          ))}
        </div>
      ) : (
        <div ref={scrollRef} className="min-h-0 flex-1 overflow-auto px-3">
          <div style={{ height: virtualizer.getTotalSize(), position: "relative" }}>
            {virtualizer.getVirtualItems().map((item) => {
              const rowIndex = shown[item.index];
              return (
                <div
                  key={item.key}
                  data-index={item.index}
                  ref={virtualizer.measureElement}
                  className="absolute inset-x-0 pb-2"
                  style={{ transform: `translateY(${item.start}px)` }}
                >
                  <DocumentCard
                    rowIndex={rowIndex}
                    document={documentAt(rowIndex)}
                    columns={result.columns}
                    filter={filter}
                    generation={generation}
                    expandDepth={expandDepth}
                    collapsed={collapsed.has(rowIndex)}
                    deleting={props.deletingRows.has(rowIndex)}
                    canEdit={props.canEdit}
                    canDelete={props.canDelete}
                    fontSize={fontSize}
                    onToggleCollapse={toggleCollapse}
                    onEdit={props.onEditDocument}
                    onDelete={props.onDeleteRow}
                  />
                </div>
              );
            })}
          </div>
        </div>
      )}
    </div>
  );
}
