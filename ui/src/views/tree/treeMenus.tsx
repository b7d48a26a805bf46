// The entries of the database and table menus. The actions come from the
// tree; the lists here fix the labels, icons and order.
import {
  Copy,
  Eraser,
  ExternalLink,
  FilePlus,
  GitBranch,
  Pencil,
  RefreshCw,
  TableProperties,
  Terminal,
  Trash2,
} from "lucide-react";
import type { ContextMenuItem } from "../common/ContextMenu";

const ICON = "h-3.5 w-3.5";
const SEPARATOR: ContextMenuItem = { separator: true };

interface DatabaseMenuActions {
  copyName: () => void;
  newQuery: () => void;
  erDiagram: () => void;
  createTable: () => void;
  refresh: () => void;
}

export function databaseMenu(holdsDocuments: boolean, actions: DatabaseMenuActions): ContextMenuItem[] {
  return [
    { label: "Copy name", icon: <Copy className={ICON} />, onSelect: actions.copyName },
    SEPARATOR,
    { label: "New query", icon: <Terminal className={ICON} />, onSelect: actions.newQuery },
    { label: "ER diagram", icon: <GitBranch className={ICON} />, onSelect: actions.erDiagram },
    ...(holdsDocuments ? [] : [{ label: "Create table", icon: <TableProperties className={ICON} />, onSelect: actions.createTable }]),
    SEPARATOR,
    { label: "Refresh", icon: <RefreshCw className={ICON} />, onSelect: actions.refresh },
  ];
}

interface TableMenuActions {
  openTable: () => void;
  newQuery: () => void;
  editStructure: () => void;
  copyName: () => void;
  copyQuery: () => void;
  createScript: () => void;
  rename: () => void;
  truncate: () => void;
  drop: () => void;
  refresh: () => void;
}

export function tableMenu(holdsDocuments: boolean, actions: TableMenuActions): ContextMenuItem[] {
  const open: ContextMenuItem = { label: "Open table", icon: <ExternalLink className={ICON} />, onSelect: actions.openTable };
  const newQuery: ContextMenuItem = { label: "New query", icon: <Terminal className={ICON} />, onSelect: actions.newQuery };
  const copyName: ContextMenuItem = { label: "Copy name", icon: <Copy className={ICON} />, onSelect: actions.copyName };
  const refresh: ContextMenuItem = { label: "Refresh", icon: <RefreshCw className={ICON} />, onSelect: actions.refresh };
  if (holdsDocuments) {
    const copyQuery: ContextMenuItem = { label: "Copy query", icon: <Copy className={ICON} />, onSelect: actions.copyQuery };
    return [open, newQuery, SEPARATOR, copyName, copyQuery, SEPARATOR, refresh];
  }
  return [
    open,
    newQuery,
    { label: "Edit structure", icon: <TableProperties className={ICON} />, onSelect: actions.editStructure },
    SEPARATOR,
    copyName,
    { label: "Copy SELECT", icon: <Copy className={ICON} />, onSelect: actions.copyQuery },
    { label: "Create table script", icon: <FilePlus className={ICON} />, onSelect: actions.createScript },
    SEPARATOR,
    { label: "Rename table", icon: <Pencil className={ICON} />, onSelect: actions.rename },
    { label: "Truncate table", icon: <Eraser className={ICON} />, onSelect: actions.truncate, danger: true },
    { label: "Drop table", icon: <Trash2 className={ICON} />, onSelect: actions.drop, danger: true },
    SEPARATOR,
    refresh,
  ];
}
