// The tree's rows: search, error texts and unique keys.
import { describe, expect, it } from "vitest";
import type { SchemaNode } from "../../stores/schemaStore";
import { ERROR_ROW_HEIGHT_PX, ROW_HEIGHT_PX, rowAt, rowOffsets, treeRows, type TreeRow } from "./treeRows";

const column = (name: string, dataType: string, table: string): SchemaNode => ({
  type: "column",
  name,
  database: "shop",
  table,
  columnInfo: { name, dataType, isNullable: true, isPrimaryKey: false },
});
const tableNode = (name: string, columns: [string, string][] | undefined, isExpanded = false): SchemaNode => ({
  type: "table",
  name,
  database: "shop",
  isExpanded,
  tableInfo: { name, tableType: "table", rowCount: null },
  ...(columns ? { children: columns.map(([c, t]) => column(c, t, name)) } : {}),
});
const database = (name: string, tables: SchemaNode[] | undefined, isExpanded = false): SchemaNode => ({
  type: "database",
  name,
  isExpanded,
  ...(tables ? { children: tables } : {}),
});

// shop: loaded and collapsed; users' columns loaded, orders' not.
// archive: never loaded. Int_Stats: loaded, expanded, one table.
const tree: SchemaNode[] = [
  database("shop", [
    tableNode("users", [
      ["user_id", "bigint"],
      ["full name", "text"],
      ["Email", "varchar"],
    ]),
    tableNode("orders", undefined),
    tableNode("order items", [["qty", "integer"]]),
  ]),
  database("archive", undefined),
  database("Int_Stats", [tableNode("daily", [["day", "date"]], true)], true),
];

const describeRow = (row: TreeRow) =>
  row.kind === "column"
    ? `${row.node.name}${row.nameMatches ? "*" : ""}${row.typeMatches ? "^" : ""}`
    : row.kind === "error"
      ? `!${row.text}`
      : row.node.name;

describe("tree search", () => {
  it.each([
    { search: "", rows: ["shop", "archive", "Int_Stats", "daily", "day"] },
    { search: "id", rows: ["shop", "users", "user_id*"] },
    // the data type matches too; the database and table names do not contain int
    { search: "int", rows: ["shop", "users", "user_id^", "order items", "qty^", "Int_Stats"] },
    { search: " ", rows: ["shop", "users", "full name*", "order items"] },
    { search: "order", rows: ["shop", "orders", "order items"] },
    { search: "archive", rows: ["archive"] },
    { search: "email", rows: ["shop", "users", "Email*"] },
    { search: "zzz", rows: [] },
    { search: "day", rows: ["Int_Stats", "daily", "day*"] },
    { search: "shop", rows: ["shop"] },
  ])("'$search' shows $rows", ({ search, rows }) => {
    // treeRows receives the text already lower-cased, as the tree passes it.
    expect(treeRows(tree, search.toLowerCase()).map(describeRow)).toEqual(rows);
  });

  it("a search in capitals matches the lower-cased names", () => {
    expect(treeRows(tree, "ID".toLowerCase()).map(describeRow)).toEqual(["shop", "users", "user_id*"]);
  });

  it("changes no expansion flag: an empty search gives the tree back as it was", () => {
    const before = JSON.stringify(tree);
    treeRows(tree, "int");
    expect(JSON.stringify(tree)).toBe(before);
    expect(treeRows(tree, "").map(describeRow)).toEqual(["shop", "archive", "Int_Stats", "daily", "day"]);
  });

  it.each([
    { name: "collapsed database", nodes: [database("d", [tableNode("t", [])], false)], rows: ["d"] },
    { name: "expanded database, collapsed table", nodes: [database("d", [tableNode("t", [["c", "int"]])], true)], rows: ["d", "t"] },
    { name: "expanded table", nodes: [database("d", [tableNode("t", [["c", "int"]], true)], true)], rows: ["d", "t", "c"] },
    { name: "expanded, never loaded", nodes: [database("d", undefined, true)], rows: ["d"] },
    { name: "expanded, empty", nodes: [database("d", [], true)], rows: ["d"] },
  ])("without a search: $name", ({ nodes, rows }) => {
    expect(treeRows(nodes, "").map(describeRow)).toEqual(rows);
  });

  it("shows the error texts beneath their nodes", () => {
    const nodes = [
      { ...database("d", [{ ...tableNode("t", undefined), error: "no columns" }], true), error: "no tables" },
    ];
    const rows = treeRows(nodes, "");
    expect(rows.map(describeRow)).toEqual(["d", "!no tables", "t", "!no columns"]);
    expect(rows.filter((row) => row.kind === "error").map((row) => row.kind === "error" && row.depth)).toEqual([1, 2]);
  });

  it("gives rows unique keys even when names repeat", () => {
    const nodes = [database("d", [tableNode("t", [["c", "x"]], true), tableNode("t", [["c", "x"]], true)], true)];
    const keys = treeRows(nodes, "").map((row) => row.key);
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe("row offsets", () => {
  const rows = treeRows([{ ...database("d", [tableNode("a", []), tableNode("b", [])], true), error: "x" }], "");

  it("stacks the rows by their heights", () => {
    const R = ROW_HEIGHT_PX;
    expect(rowOffsets(rows)).toEqual([0, R, R + ERROR_ROW_HEIGHT_PX, 2 * R + ERROR_ROW_HEIGHT_PX, 3 * R + ERROR_ROW_HEIGHT_PX]);
  });

  it.each([
    { position: -5, row: 0 },
    { position: 0, row: 0 },
    { position: ROW_HEIGHT_PX - 1, row: 0 },
    { position: ROW_HEIGHT_PX, row: 1 },
    { position: ROW_HEIGHT_PX + ERROR_ROW_HEIGHT_PX, row: 2 },
    { position: 10_000, row: 3 },
  ])("position $position lies in row $row", ({ position, row }) => {
    expect(rowAt(rowOffsets(rows), position)).toBe(row);
  });

  it("an empty list has no rows", () => {
    expect(rowOffsets([])).toEqual([0]);
    expect(rowAt([0], 100)).toBe(0);
  });
});
