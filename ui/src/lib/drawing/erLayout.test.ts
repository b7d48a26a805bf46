// The diagram's card layout and the connectors drawn between cards.
import { describe, expect, it } from "vitest";
import {
  cardHeight,
  clampZoom,
  connectorEnds,
  connectorPath,
  connectorPieces,
  cutName,
  ER_PIECE_LENGTH,
  layoutCards,
  relationshipCount,
  type ErCard,
} from "./erLayout";
import type { ForeignKey } from "../bridge/types";

const fk = (tableName: string, columnName: string, referencedTable: string, referencedColumn: string): ForeignKey => ({
  tableName,
  columnName,
  referencedTable,
  referencedColumn,
});

// A small shop: orders and reviews point at users, a category at itself,
// and one key reaches a table of another schema the tree never loaded.
const COLUMNS: Record<string, string[]> = {
  users: ["id", "email"],
  orders: ["id", "user_id", "total"],
  reviews: ["id", "order_id", "user_id"],
  categories: ["id", "parent_id"],
  Zones: ["code"],
};
const KEYS = [
  fk("orders", "user_id", "users", "id"),
  fk("reviews", "order_id", "orders", "id"),
  fk("reviews", "user_id", "users", "id"),
  fk("categories", "parent_id", "categories", "id"),
  fk("orders", "region", "geo_regions", "id"),
];
const cards = layoutCards(Object.keys(COLUMNS), KEYS, (table) => COLUMNS[table] ?? []);
const card = (name: string) => cards.find((c) => c.name === name) as ErCard;

describe("layoutCards", () => {
  it("sorts by code units, adds tables named only by keys, and places four to a row", () => {
    expect(cards.map((c) => [c.name, c.x, c.y])).toEqual([
      ["Zones", 40, 40],
      ["categories", 280, 40],
      ["geo_regions", 520, 40],
      ["orders", 760, 40],
      ["reviews", 40, 260],
      ["users", 280, 260],
    ]);
    expect(card("geo_regions").columns).toEqual([]);
  });

  it("lays nine tables out as rows of 4, 4 and 1", () => {
    const nine = layoutCards(["a", "b", "c", "d", "e", "f", "g", "h", "i"], [], () => []);
    expect(new Set(nine.map((c) => c.x))).toEqual(new Set([40, 280, 520, 760]));
    expect(nine.map((c) => c.y)).toEqual([40, 40, 40, 40, 260, 260, 260, 260, 480]);
  });

  it.each<[number, number]>([
    [0, 56],
    [1, 56],
    [9, 216],
    [10, 236],
  ])("a card of %i columns is %i high", (count, height) => {
    expect(cardHeight({ name: "t", columns: Array.from({ length: count }, (_, i) => `c${i}`), x: 0, y: 0 })).toBe(height);
  });
});

describe("connectorEnds", () => {
  it.each<{ what: string; key: ForeignKey; ends: [number, number, number, number] }>([
    // orders (760, 40) to users (280, 260): users lies wholly to the left.
    { what: "target to the left", key: KEYS[0], ends: [760, 40 + 28 + 1 * 20 + 10, 280 + 180, 260 + 28 + 0 * 20 + 10] },
    // reviews (40, 260) to orders (760, 40): orders lies to the right.
    { what: "target to the right", key: KEYS[1], ends: [220, 260 + 28 + 20 + 10, 760, 40 + 28 + 10] },
    { what: "a table referencing itself", key: KEYS[3], ends: [460, 40 + 28 + 20 + 10, 280, 40 + 28 + 10] },
    // The referenced table has no columns loaded, the source column is not among its card's lines.
    { what: "columns not on the cards", key: KEYS[4], ends: [760, 40 + 42, 700, 40 + 42] },
  ])("$what", ({ key, ends }) => {
    const { fromX, fromY, toX, toY } = connectorEnds(card(key.tableName), card(key.referencedTable), key);
    expect([fromX, fromY, toX, toY]).toEqual(ends);
  });

  it("overlapping cards go from the source's right edge to the target's left", () => {
    const source: ErCard = { name: "a", columns: [], x: 100, y: 0 };
    const target: ErCard = { name: "b", columns: [], x: 200, y: 300 };
    expect(connectorEnds(source, target, fk("a", "x", "b", "y"))).toEqual({ fromX: 280, fromY: 42, toX: 200, toY: 342 });
    expect(connectorEnds(target, source, fk("b", "y", "a", "x"))).toMatchObject({ fromX: 380, toX: 100 });
  });

  it("draws a curve leaving and entering horizontally", () => {
    expect(connectorPath({ fromX: 0, fromY: 10, toX: 100, toY: 50 })).toBe("M 0 10 C 50 10, 50 50, 100 50");
    expect(connectorPath({ fromX: 100, fromY: 10, toX: 0, toY: 50 })).toBe("M 100 10 C 150 10, -50 50, 0 50");
  });
});

describe("labels and zoom", () => {
  it.each<[string, string]>([
    ["a".repeat(20), "a".repeat(20)],
    ["abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrs…"],
  ])("cutName %s", (name, shown) => expect(cutName(name)).toBe(shown));

  it.each<[number, string]>([
    [0, ""],
    [1, "1 relationship"],
    [2, "2 relationships"],
  ])("%i keys", (count, text) => expect(relationshipCount(count)).toBe(text));

  it.each<[number, number]>([
    [0.1, 0.2],
    [3.4, 3],
    [1.5, 1.5],
  ])("zoom %f is kept at %f", (zoom, kept) => expect(clampZoom(zoom)).toBe(kept));
});

describe("connectorPieces", () => {
  const numbers = (d: string) => (d.match(/-?[\d.]+/g) ?? []).map(Number);

  it("keeps a short curve whole", () => {
    const ends = { fromX: 220, fromY: 78, toX: 280, toY: 98 };
    expect(connectorPieces(ends)).toEqual([{ d: connectorPath(ends), dashOffset: 0 }]);
  });

  it("cuts a long curve into joined pieces whose dashes run on", () => {
    const ends = { fromX: 220, fromY: 78, toX: 760, toY: 10000 };
    const pieces = connectorPieces(ends);
    expect(pieces.length).toBeGreaterThan(30);
    expect(numbers(pieces[0].d).slice(0, 2)).toEqual([220, 78]);
    expect(numbers(pieces[pieces.length - 1].d).slice(-2)).toEqual([760, 10000]);
    for (let i = 1; i < pieces.length; i++) {
      expect(numbers(pieces[i].d).slice(0, 2)).toEqual(numbers(pieces[i - 1].d).slice(-2));
      expect(pieces[i].dashOffset).toBeGreaterThan(pieces[i - 1].dashOffset);
    }
    // Each piece is short (equal steps of t, not of length), and the offsets
    // add up to about the curve's length.
    for (const piece of pieces) {
      const [x0, y0, , , , , x3, y3] = numbers(piece.d);
      expect(Math.hypot(x3 - x0, y3 - y0)).toBeLessThanOrEqual(1.5 * ER_PIECE_LENGTH);
    }
    expect(pieces[pieces.length - 1].dashOffset).toBeGreaterThan(9900 - ER_PIECE_LENGTH);
  });
});

// A card of ten or more columns reached into the card below it.
describe("layoutCards rows", () => {
  it("makes a row as tall as its tallest card, so no card covers the one below", () => {
    const many = Array.from({ length: 12 }, (_, index) => `c${index}`);
    const names = ["a", "b", "c", "d", "e", "f"];
    const laid = layoutCards(names, [], (table) => (table === "b" ? many : ["id"]));
    const tall = laid.find((entry) => entry.name === "b")!;
    const below = laid.find((entry) => entry.name === "f")!;
    expect(tall.y + cardHeight(tall)).toBeLessThan(below.y);
    expect(below.y).toBe(40 + cardHeight(tall) + 40);
    // A row of small cards keeps its place.
    expect(layoutCards(names, [], () => ["id"]).map((entry) => entry.y)).toEqual([40, 40, 40, 40, 260, 260]);
  });
});
