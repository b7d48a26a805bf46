// The tree's keys on its rows, error lines and nesting.
import { describe, expect, it } from "vitest";
import type { SchemaNode } from "../../stores/schemaStore";
import { treeKeyAction } from "./treeKeys";
import type { TreeRow } from "./treeRows";

const node = (name: string, isExpanded = false): SchemaNode => ({ type: "table", name, isExpanded });
// shop (expanded) > users (expanded) > id, an error line, orders; archive.
const rows: TreeRow[] = [
  { kind: "database", key: "d0", node: node("shop", true) },
  { kind: "table", key: "d0t0", node: node("users", true), database: "shop" },
  { kind: "column", key: "d0t0c0", node: node("id"), nameMatches: false, typeMatches: false },
  { kind: "error", key: "d0t1e", text: "Database error", depth: 2 },
  { kind: "table", key: "d0t1", node: node("orders"), database: "shop" },
  { kind: "database", key: "d1", node: node("archive") },
];

describe("treeKeyAction", () => {
  it.each<[number, string, ReturnType<typeof treeKeyAction>]>([
    [0, "ArrowUp", { kind: "none" }],
    [0, "ArrowDown", { kind: "focus", index: 1 }],
    [2, "ArrowDown", { kind: "focus", index: 4 }], // past the error line
    [4, "ArrowUp", { kind: "focus", index: 2 }],
    [5, "ArrowDown", { kind: "none" }],
    [0, "ArrowRight", { kind: "focus", index: 1 }], // expanded: into it
    [1, "ArrowRight", { kind: "focus", index: 2 }],
    [4, "ArrowRight", { kind: "toggle", index: 4 }], // collapsed: expands
    [5, "ArrowRight", { kind: "toggle", index: 5 }],
    [2, "ArrowRight", { kind: "none" }],
    [1, "ArrowLeft", { kind: "toggle", index: 1 }], // expanded: collapses
    [2, "ArrowLeft", { kind: "focus", index: 1 }], // to its table
    [4, "ArrowLeft", { kind: "focus", index: 0 }], // to its database
    [5, "ArrowLeft", { kind: "none" }],
    [4, "Enter", { kind: "activate", index: 4 }],
    [0, "Enter", { kind: "activate", index: 0 }],
    [2, "Enter", { kind: "none" }],
    [3, "ArrowDown", { kind: "none" }], // an error line is never focused
    [1, "a", { kind: "none" }],
  ])("row %i, %s", (index, key, action) => {
    expect(treeKeyAction(rows, index, key)).toEqual(action);
  });
});
