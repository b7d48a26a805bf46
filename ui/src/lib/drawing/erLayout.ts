// Where the ER diagram puts each table's card and where its connectors start
// and end, in drawing units (one screen pixel at zoom 1).
import type { ForeignKey } from "../bridge/types";

export const ER_CARD_WIDTH = 180;
export const ER_HEADER_HEIGHT = 28;
export const ER_ROW_HEIGHT = 20;
const ER_GAP_X = 60;
const ER_GAP_Y = 40;
const ER_CARDS_PER_ROW = 4;
const ER_MARGIN = 40;
const ER_ZOOM_MIN = 0.2;
const ER_ZOOM_MAX = 3;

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
// per row. A row is as tall as a card is wide, or as its tallest card where
// that is taller, so no card reaches into the row below.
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
  const cards = [...names].sort(byCodeUnits).map((name, index) => ({
    name,
    columns: columnsOf(name),
    x: (index % ER_CARDS_PER_ROW) * (ER_CARD_WIDTH + ER_GAP_X) + ER_MARGIN,
    y: 0,
  }));
  let rowTop = ER_MARGIN;
  for (let start = 0; start < cards.length; start += ER_CARDS_PER_ROW) {
    const row = cards.slice(start, start + ER_CARDS_PER_ROW);
    for (const card of row) card.y = rowTop;
    rowTop += Math.max(ER_CARD_WIDTH, ...row.map(cardHeight)) + ER_GAP_Y;
  }
  return cards;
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

interface ConnectorPiece {
  d: string;
  // Where the dash pattern stands at the piece's start, so the dashes run on
  // across the joins.
  dashOffset: number;
}

type Point = [number, number];

const round = (value: number) => Math.round(value * 100) / 100;
const distance = (a: Point, b: Point) => Math.hypot(b[0] - a[0], b[1] - a[1]);
// Between the chord and the control polygon: close enough for dash phases.
const roughLength = (p: Point[]) => (distance(p[0], p[3]) + distance(p[0], p[1]) + distance(p[1], p[2]) + distance(p[2], p[3])) / 2;

function bezierAt(p: Point[], t: number): Point {
  const u = 1 - t;
  const [a, b, c, d] = [u * u * u, 3 * u * u * t, 3 * u * t * t, t * t * t];
  return [a * p[0][0] + b * p[1][0] + c * p[2][0] + d * p[3][0], a * p[0][1] + b * p[1][1] + c * p[2][1] + d * p[3][1]];
}

function slopeAt(p: Point[], t: number): Point {
  const u = 1 - t;
  const at = (i: 0 | 1) => 3 * u * u * (p[1][i] - p[0][i]) + 6 * u * t * (p[2][i] - p[1][i]) + 3 * t * t * (p[3][i] - p[2][i]);
  return [at(0), at(1)];
}

// The part of the curve between t0 and t1, itself a cubic curve.
function subCurve(p: Point[], t0: number, t1: number): Point[] {
  const start = bezierAt(p, t0);
  const end = bezierAt(p, t1);
  const s0 = slopeAt(p, t0);
  const s1 = slopeAt(p, t1);
  const k = (t1 - t0) / 3;
  return [start, [start[0] + k * s0[0], start[1] + k * s0[1]], [end[0] - k * s1[0], end[1] - k * s1[1]], end];
}

export const ER_PIECE_LENGTH = 240;

// The connector's curve cut into pieces of about ER_PIECE_LENGTH units. The
// engine skips pieces outside what it repaints, so a long dashed curve costs
// only the length on screen when the drawing is panned.
export function connectorPieces(ends: ConnectorEnds, pieceLength = ER_PIECE_LENGTH): ConnectorPiece[] {
  const d = Math.abs(ends.toX - ends.fromX) * 0.5;
  const curve: Point[] = [
    [ends.fromX, ends.fromY],
    [ends.fromX + d, ends.fromY],
    [ends.toX - d, ends.toY],
    [ends.toX, ends.toY],
  ];
  const count = Math.max(1, Math.ceil(roughLength(curve) / pieceLength));
  const pieces: ConnectorPiece[] = [];
  let travelled = 0;
  for (let i = 0; i < count; i++) {
    const part = count === 1 ? curve : subCurve(curve, i / count, (i + 1) / count);
    const [a, b, c, e] = part.map(([x, y]) => `${round(x)} ${round(y)}`);
    pieces.push({ d: `M ${a} C ${b}, ${c}, ${e}`, dashOffset: round(travelled) });
    travelled += roughLength(part);
  }
  return pieces;
}
