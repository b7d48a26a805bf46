// The tree's keyboard: one row takes part in the Tab order (the last one
// focused, else the first), the arrow keys move the focus between rows and
// Enter opens a table as a click does (see treeKeys.ts).
import { useContext, useEffect, useRef, useState, type FocusEvent, type KeyboardEvent } from "react";
import { treeKeyAction, isFocusableRow, type TreeKeyAction } from "./treeKeys";
import type { TreeRow } from "./treeRows";
import type { TreeActions } from "./useTreeActions";
import { ScrollAreaContext } from "./useWindowedRows";

const rowKeyOf = (element: HTMLElement) => element.closest<HTMLElement>("[data-row-key]")?.dataset.rowKey;

function runRowAction(actions: TreeActions, row: TreeRow, kind: Exclude<TreeKeyAction["kind"], "focus" | "none">) {
  if (row.kind === "database") actions.clickDatabase(row.node);
  else if (row.kind === "table" && kind === "toggle") actions.clickTableExpander(row.database, row.node);
  else if (row.kind === "table") actions.openTable(row.database, row.node.name);
}

export function useTreeKeys(rows: readonly TreeRow[], offsets: readonly number[], actions: TreeActions) {
  const { scroller } = useContext(ScrollAreaContext);
  const tree = useRef<HTMLDivElement>(null);
  const [activeKey, setActiveKey] = useState<string | null>(null);
  // A row to focus once it is drawn: the tree draws only the rows in view.
  const pendingFocus = useRef<string | null>(null);

  const itemOf = (key: string) => tree.current?.querySelector<HTMLElement>(`[data-row-key="${key}"] [role="treeitem"]`) ?? null;
  useEffect(() => {
    const key = pendingFocus.current;
    const item = key === null ? null : itemOf(key);
    if (item === null) return;
    pendingFocus.current = null;
    item.focus();
  });

  const focusRow = (index: number) => {
    const key = rows[index].key;
    const item = itemOf(key);
    if (item !== null) return item.focus();
    pendingFocus.current = key;
    const list = tree.current?.querySelector<HTMLElement>("[data-row-count]");
    if (scroller && list) scroller.scrollTop += list.getBoundingClientRect().top - scroller.getBoundingClientRect().top + offsets[index] - scroller.clientHeight / 2;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    if (target.getAttribute("role") !== "treeitem") return;
    const action = treeKeyAction(rows, rows.findIndex((row) => row.key === rowKeyOf(target)), event.key);
    if (action.kind === "none") return;
    event.preventDefault();
    if (action.kind === "focus") focusRow(action.index);
    else runRowAction(actions, rows[action.index], action.kind);
  };

  const onFocus = (event: FocusEvent<HTMLDivElement>) => {
    const key = event.target.getAttribute("role") === "treeitem" ? rowKeyOf(event.target) : undefined;
    if (key !== undefined) setActiveKey(key);
  };

  const tabbableKey = rows.some((row) => row.key === activeKey && isFocusableRow(row)) ? activeKey : (rows.find(isFocusableRow)?.key ?? null);
  return { tree, tabbableKey, onKeyDown, onFocus };
}
