// The tables of one database as cards on a pannable, zoomable drawing, one
// curve per foreign-key column from the referencing card to the referenced one.
import { Maximize2, X, ZoomIn, ZoomOut } from "lucide-react";
import { memo, useEffect, useMemo, useRef, useState, type MouseEvent, type WheelEvent } from "react";
import { createPortal } from "react-dom";
import { listForeignKeys } from "../../lib/bridge/commands";
import {
  cardHeight,
  clampZoom,
  connectorEnds,
  connectorPieces,
  cutName,
  ER_CARD_WIDTH,
  ER_HEADER_HEIGHT,
  ER_ROW_HEIGHT,
  layoutCards,
  relationshipCount,
  type ConnectorEnds,
  type ErCard,
} from "../../lib/drawing/erLayout";
import { errorText } from "../../lib/bridge/errorText";
import type { ForeignKey } from "../../lib/bridge/types";
import { useSchemaStore } from "../../stores/schemaStore";
import { treeTables } from "./erData";

interface ErDiagramProps {
  connectionId: string;
  database: string;
  onClose: () => void;
}

const ACCENT = { fill: "var(--t-accent)" };

// The dotted ground: one dot of radius 0.5 at (1, 1) of every 20 by 20 square
// of the drawing, as a background that follows the pan and the zoom (a
// patterned rectangle in the drawing would make its layer huge).
function dotsBackground(pan: { x: number; y: number }, zoom: number) {
  const step = 20 * zoom;
  const radius = Math.max(0.5 * zoom, 0.5);
  return {
    backgroundImage: `radial-gradient(circle at ${zoom}px ${zoom}px, #52525b ${radius}px, transparent ${radius + 0.5}px)`,
    backgroundSize: `${step}px ${step}px`,
    backgroundPosition: `${pan.x}px ${pan.y}px`,
  };
}

const CardView = memo(function CardView({
  card,
  keyColumns,
  onPress,
}: {
  card: ErCard;
  keyColumns: ReadonlySet<string> | undefined;
  onPress: (event: MouseEvent, card: ErCard) => void;
}) {
  const height = cardHeight(card);
  return (
    <g data-er-card={card.name} transform={`translate(${card.x} ${card.y})`} onMouseDown={(event) => onPress(event, card)} className="cursor-move">
      <rect x={3} y={3} width={ER_CARD_WIDTH} height={height} rx={6} fill="black" opacity={0.4} />
      <rect width={ER_CARD_WIDTH} height={height} rx={6} strokeWidth={1} style={{ fill: "var(--t-bg-deep)", stroke: "var(--t-border)" }} />
      <rect width={ER_CARD_WIDTH} height={ER_HEADER_HEIGHT} rx={6} style={{ fill: "var(--t-surface)" }} />
      <rect y={22} width={ER_CARD_WIDTH} height={6} style={{ fill: "var(--t-surface)" }} />
      <text x={90} y={15} textAnchor="middle" dominantBaseline="middle" fontSize={11} fontWeight={600} fontFamily="sans-serif" fill="#e4e4e7">
        {cutName(card.name)}
      </text>
      {card.columns.length === 0 ? (
        <text x={8} y={42} fontSize={10} fill="#71717a" dominantBaseline="middle">
          (no columns loaded)
        </text>
      ) : (
        card.columns.map((column, row) => (
          <text
            key={row}
            x={8}
            y={ER_HEADER_HEIGHT + row * ER_ROW_HEIGHT + 14}
            fontSize={10}
            fontFamily="monospace"
            style={keyColumns?.has(column) ? ACCENT : { fill: "#a1a1aa" }}
          >
            {cutName(column)}
          </text>
        ))
      )}
    </g>
  );
});

// Memoised by its end points: dragging a card redraws only its own curves.
const ConnectorView = memo(
  function ConnectorView({ edge, ends }: { edge: string; ends: ConnectorEnds }) {
    return (
      <g data-er-edge={edge}>
        {connectorPieces(ends).map((piece, index) => (
          <path key={index} d={piece.d} fill="none" stroke="#71717a" strokeWidth={1.5} strokeDasharray="4 3" strokeDashoffset={piece.dashOffset} />
        ))}
        <circle cx={ends.toX} cy={ends.toY} r={3} style={ACCENT} />
      </g>
    );
  },
  (before, after) =>
    before.edge === after.edge &&
    before.ends.fromX === after.ends.fromX &&
    before.ends.fromY === after.ends.fromY &&
    before.ends.toX === after.ends.toX &&
    before.ends.toY === after.ends.toY,
);

const Connectors = memo(function Connectors({ cards, foreignKeys }: { cards: ErCard[]; foreignKeys: ForeignKey[] }) {
  const byName = useMemo(() => new Map(cards.map((card) => [card.name, card])), [cards]);
  return (
    <g pointerEvents="none">
      {foreignKeys.map((key, index) => {
        const source = byName.get(key.tableName);
        const target = byName.get(key.referencedTable);
        if (!source || !target) return null;
        const edge = `${key.tableName}.${key.columnName}>${key.referencedTable}.${key.referencedColumn}`;
        return <ConnectorView key={index} edge={edge} ends={connectorEnds(source, target, key)} />;
      })}
    </g>
  );
});

interface Drag {
  card: string;
  pointerX: number;
  pointerY: number;
  x: number;
  y: number;
}

interface Pan {
  pointerX: number;
  pointerY: number;
  x: number;
  y: number;
}

function useDiagramLoad(connectionId: string, database: string) {
  const schemas = useSchemaStore((state) => state.schemas);
  const [cards, setCards] = useState<ErCard[]>([]);
  const [foreignKeys, setForeignKeys] = useState<ForeignKey[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const newest = useRef(0);

  useEffect(() => {
    const token = ++newest.current;
    setLoading(true);
    const tables = treeTables(schemas, connectionId, database);
    const lay = (keys: ForeignKey[]) => setCards(layoutCards(tables.names, keys, tables.columnsOf));
    listForeignKeys(connectionId, database).then(
      (keys) => {
        if (token !== newest.current) return;
        setForeignKeys(keys);
        setError(null);
        lay(keys);
        setLoading(false);
      },
      (reason) => {
        if (token !== newest.current) return;
        // The tables are still worth seeing without their relationships.
        setForeignKeys([]);
        setError(errorText(reason));
        lay([]);
        setLoading(false);
      },
    );
  }, [connectionId, database, schemas]);

  return { cards, setCards, foreignKeys, loading, error };
}

export function ErDiagram({ connectionId, database, onClose }: ErDiagramProps) {
  const { cards, setCards, foreignKeys, loading, error } = useDiagramLoad(connectionId, database);
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const drag = useRef<Drag | null>(null);
  const panStart = useRef<Pan | null>(null);

  const keyColumns = useMemo(() => {
    const byTable = new Map<string, Set<string>>();
    for (const key of foreignKeys) {
      if (!byTable.has(key.tableName)) byTable.set(key.tableName, new Set());
      byTable.get(key.tableName)?.add(key.columnName);
    }
    return byTable;
  }, [foreignKeys]);

  const pressCard = useMemo(
    () => (event: MouseEvent, card: ErCard) => {
      event.stopPropagation();
      drag.current = { card: card.name, pointerX: event.clientX, pointerY: event.clientY, x: card.x, y: card.y };
    },
    [],
  );
  const pressBackground = (event: MouseEvent) => {
    panStart.current = { pointerX: event.clientX, pointerY: event.clientY, x: pan.x, y: pan.y };
  };
  const move = (event: MouseEvent) => {
    const dragged = drag.current;
    if (dragged) {
      const x = dragged.x + (event.clientX - dragged.pointerX) / zoom;
      const y = dragged.y + (event.clientY - dragged.pointerY) / zoom;
      setCards((current) => current.map((card) => (card.name === dragged.card ? { ...card, x, y } : card)));
    } else if (panStart.current) {
      const start = panStart.current;
      setPan({ x: start.x + event.clientX - start.pointerX, y: start.y + event.clientY - start.pointerY });
    }
  };
  const release = () => {
    drag.current = null;
    panStart.current = null;
  };
  const wheel = (event: WheelEvent) => setZoom((current) => clampZoom(current - event.deltaY * 0.001));

  const count = relationshipCount(foreignKeys.length);
  const button = "rounded p-1 text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-100";

  return createPortal(
    <div data-er-diagram={database} className="fixed inset-0 z-[950] flex flex-col bg-[var(--t-bg-deep)]">
      <div className="flex h-11 shrink-0 items-center gap-3 border-b border-[var(--t-border-subtle)] px-4">
        <h2 className="text-sm font-semibold text-zinc-100">ER Diagram</h2>
        <span className="truncate text-[12px] text-zinc-500">{database}</span>
        <div className="flex-1" />
        <button type="button" title="Zoom in" className={button} onClick={() => setZoom((z) => clampZoom(z + 0.1))}>
          <ZoomIn className="h-4 w-4" />
        </button>
        <button type="button" title="Zoom out" className={button} onClick={() => setZoom((z) => clampZoom(z - 0.1))}>
          <ZoomOut className="h-4 w-4" />
        </button>
        <button
          type="button"
          title="Reset view"
          className={button}
          onClick={() => {
            setZoom(1);
            setPan({ x: 0, y: 0 });
          }}
        >
          <Maximize2 className="h-4 w-4" />
        </button>
        <span data-testid="er-zoom" className="w-10 text-right text-[11px] text-zinc-400">
          {Math.round(zoom * 100)}%
        </span>
        <button type="button" title="Close" className={button} onClick={onClose}>
          <X className="h-4 w-4" />
        </button>
      </div>
      {error !== null && (
        <div role="alert" className="border-b border-red-500/30 bg-red-500/5 px-4 py-1.5 font-mono text-[11px] text-[#ef4444] select-text">
          {error}
        </div>
      )}
      <div className="relative min-h-0 flex-1 overflow-hidden">
        {loading ? (
          <div className="flex h-full items-center justify-center text-sm text-zinc-400">Loading diagram…</div>
        ) : cards.length === 0 ? (
          <div className="flex h-full items-center justify-center text-sm text-zinc-500">No tables found</div>
        ) : (
          <div
            data-testid="er-canvas"
            className="h-full w-full cursor-grab select-none"
            style={dotsBackground(pan, zoom)}
            onMouseDown={pressBackground}
            onMouseMove={move}
            onMouseUp={release}
            onMouseLeave={release}
            onWheel={wheel}
          >
            {/* Pan and zoom move one composited layer instead of painting the
                drawing again on every frame. */}
            <div
              data-er-view
              className="absolute top-0 left-0"
              style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})`, transformOrigin: "0 0", willChange: "transform" }}
            >
              <svg width={1} height={1} overflow="visible" style={{ overflow: "visible" }}>
                {cards.map((card) => (
                  <CardView key={card.name} card={card} keyColumns={keyColumns.get(card.name)} onPress={pressCard} />
                ))}
                {/* Above the cards: a relation passing a third table's card
                    stays in sight, and presses go through it to the cards. */}
                <Connectors cards={cards} foreignKeys={foreignKeys} />
              </svg>
            </div>
          </div>
        )}
      </div>
      <div className="flex h-7 shrink-0 items-center gap-4 border-t border-[var(--t-border-subtle)] px-4 text-[11px] text-zinc-500">
        <span>Drag tables to rearrange</span>
        <span>Scroll to zoom</span>
        <span>Drag background to pan</span>
        <div className="flex-1" />
        {count !== "" && <span data-testid="er-count">{count}</span>}
      </div>
    </div>,
    document.body,
  );
}
