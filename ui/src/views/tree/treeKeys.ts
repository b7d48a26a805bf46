// The keys of the object tree, which holds one focusable row at a time:
// Up and Down move between rows, Right expands a row or enters it, Left
// collapses it or goes to its parent, and Enter does what a click does.
import type { TreeRow } from "./treeRows";

export type TreeKeyAction =
  | { kind: "focus"; index: number }
  // A click on the row's expander (a database row's own click).
  | { kind: "toggle"; index: number }
  // A click on the row: a table opens, a database expands or collapses.
  | { kind: "activate"; index: number }
  | { kind: "none" };

const NONE: TreeKeyAction = { kind: "none" };

// Error lines are read, not visited.
export const isFocusableRow = (row: TreeRow) => row.kind !== "error";

const depth = (row: TreeRow) => (row.kind === "database" ? 0 : row.kind === "table" ? 1 : row.kind === "column" ? 2 : row.depth);

function step(rows: readonly TreeRow[], from: number, by: 1 | -1): TreeKeyAction {
  for (let index = from + by; index >= 0 && index < rows.length; index += by) {
    if (isFocusableRow(rows[index])) return { kind: "focus", index };
  }
  return NONE;
}

function parent(rows: readonly TreeRow[], from: number): TreeKeyAction {
  const level = depth(rows[from]);
  for (let index = from - 1; index >= 0; index--) {
    if (isFocusableRow(rows[index]) && depth(rows[index]) < level) return { kind: "focus", index };
  }
  return NONE;
}

// The first row under this one, when the one after it is a child.
function firstChild(rows: readonly TreeRow[], from: number): TreeKeyAction {
  const next = step(rows, from, 1);
  return next.kind === "focus" && depth(rows[next.index]) > depth(rows[from]) ? next : NONE;
}

export function treeKeyAction(rows: readonly TreeRow[], index: number, key: string): TreeKeyAction {
  const row = rows[index];
  if (row === undefined || !isFocusableRow(row)) return NONE;
  const expandable = row.kind === "database" || row.kind === "table";
  const expanded = expandable && row.node.isExpanded === true;
  switch (key) {
    case "ArrowDown":
      return step(rows, index, 1);
    case "ArrowUp":
      return step(rows, index, -1);
    case "ArrowRight":
      if (!expandable) return NONE;
      return expanded ? firstChild(rows, index) : { kind: "toggle", index };
    case "ArrowLeft":
      return expanded ? { kind: "toggle", index } : parent(rows, index);
    case "Enter":
      return row.kind === "column" ? NONE : { kind: "activate", index };
    default:
      return NONE;
  }
}
