// Where the ER diagram puts each table's card and where its connectors start
// and end, in drawing units (one screen pixel at zoom 1).
import type { ForeignKey } from "./types";

export const ER_CARD_WIDTH = 180;
export const ER_HEADER_HEIGHT = 28;
export const ER_ROW_HEIGHT = 20;
export const ER_GAP_X = 60;
export const ER_GAP_Y = 40;
export const ER_CARDS_PER_ROW = 4;
export const ER_MARGIN = 40;
export const ER_ZOOM_MIN = 0.2;
export const ER_ZOOM_MAX = 3;

export interface ErCard {
  name: string;
  columns: string[];
  x: number;
  y: number;
}

export interface ConnectorEnds {
  fromX: number;
  fromY: number;
  toX: number;
  toY: number;
}

export const cardHeight = (card: ErCard) => ER_HEADER_HEIGHT + Math.max(card.columns.length, 1) * ER_ROW_HEIGHT + 8;

// Plain code-unit order: capitals before small letters.
const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// The tables of the tree and those the foreign keys name, on a grid of four
// per row; every row is as tall as a card is wide, whatever the cards hold.
export function layoutCards(
  tableNames: readonly string[],
  foreignKeys: readonly ForeignKey[],
  columnsOf: (table: string) => string[],
): ErCard[] {
  const names = new Set(tableNames);
  for (const key of foreignKeys) {
    names.add(key.tableName);
    names.add(key.referencedTable);
  }
  return [...names].sort(byCodeUnits).map((name, index) => ({
    name,
    columns: columnsOf(name),
    x: (index % ER_CARDS_PER_ROW) * (ER_CARD_WIDTH + ER_GAP_X) + ER_MARGIN,
    y: Math.floor(index / ER_CARDS_PER_ROW) * (ER_CARD_WIDTH + ER_GAP_Y) + ER_MARGIN,
  }));
}

function rowMiddle(card: ErCard, column: string): number {
  const index = card.columns.indexOf(column);
  return index >= 0 ? card.y + ER_HEADER_HEIGHT + index * ER_ROW_HEIGHT + 10 : card.y + ER_HEADER_HEIGHT + 14;
}

export function connectorEnds(source: ErCard, target: ErCard, key: ForeignKey): ConnectorEnds {
  const fromY = rowMiddle(source, key.columnName);
  const toY = rowMiddle(target, key.referencedColumn);
  // Only a target wholly to the left turns the curve round; overlapping cards,
  // a table referencing itself included, go right to left.
  if (target.x + ER_CARD_WIDTH <= source.x) {
    return { fromX: source.x, fromY, toX: target.x + ER_CARD_WIDTH, toY };
  }
  return { fromX: source.x + ER_CARD_WIDTH, fromY, toX: target.x, toY };
}

// A cubic curve leaving and entering horizontally.
export function connectorPath({ fromX, fromY, toX, toY }: ConnectorEnds): string {
  const d = Math.abs(toX - fromX) * 0.5;
  return `M ${fromX} ${fromY} C ${fromX + d} ${fromY}, ${toX - d} ${toY}, ${toX} ${toY}`;
}

export const clampZoom = (zoom: number) => Math.min(ER_ZOOM_MAX, Math.max(ER_ZOOM_MIN, zoom));

// A name longer than twenty characters shows its first nineteen and an ellipsis.
export const cutName = (name: string) => (name.length > 20 ? name.slice(0, 19) + "…" : name);

export function relationshipCount(count: number): string {
  return count === 0 ? "" : `${count} relationship${count === 1 ? "" : "s"}`;
}
