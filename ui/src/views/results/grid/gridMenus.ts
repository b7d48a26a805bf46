// The entries of the grid's two context menus and their fixed sizes.
import type { ContextMenuItem } from "../../common/ContextMenu";

export const MENU_WIDTH = 204;
export const HEADER_MENU_HEIGHT = 180;
export const cellMenuHeight = (editable: boolean) => (editable ? 172 : 100);

interface CellMenuActions {
  openDocument: () => void;
  openBulkEditor: () => void;
  openInEditor: () => void;
  setNull: () => void;
  setValue: () => void;
  copyCell: () => void;
  copySelection: () => void;
  copyRowJson: () => void;
  copyRowTsv: () => void;
}

interface CellMenuContext {
  hasColumn: boolean;
  isMongo: boolean;
  selectedCount: number;
  // The rectangle's cells plus the toggled ones, as the menu counts them.
  selectionCount: number;
  tableTab: boolean;
  // A table tab whose result has key columns: the only grid whose edits
  // reach the database.
  editableTable: boolean;
  // Editable cells among the selected ones, and whether the clicked one is.
  editableSelected: number;
  clickedEditable: boolean;
}

function editingItems(context: CellMenuContext, actions: CellMenuActions): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  const many = context.selectedCount > 1;
  if (context.isMongo) items.push({ label: "Open document", onSelect: actions.openDocument });
  else if (many && context.editableTable) items.push({ label: `Edit ${context.editableSelected} cells in modal`, onSelect: actions.openBulkEditor });
  else if (!many) items.push({ label: "Open in editor", onSelect: actions.openInEditor });
  if (context.tableTab && (context.clickedEditable || context.editableSelected > 0)) {
    items.push({ label: many ? `SET NULL (${context.editableSelected})` : "SET NULL", onSelect: actions.setNull });
    items.push({ label: many ? `Set value (${context.editableSelected})` : "Set value…", onSelect: actions.setValue });
  }
  return items;
}

// The row entries (select and delete) follow these: the grid adds them from rowMenuItems.
export function cellMenuItems(context: CellMenuContext, actions: CellMenuActions): ContextMenuItem[] {
  const items: ContextMenuItem[] = [];
  if (context.hasColumn) {
    items.push(...editingItems(context, actions));
    if (items.length > 0) items.push({ separator: true });
    items.push({ label: "Copy cell value", onSelect: actions.copyCell });
    if (context.selectionCount > 1) {
      items.push({ label: `Copy selection as TSV (${context.selectionCount})`, onSelect: actions.copySelection });
    }
  }
  items.push({ label: "Copy row as JSON", onSelect: actions.copyRowJson });
  items.push({ label: "Copy row as TSV", onSelect: actions.copyRowTsv });
  return items;
}

interface HeaderMenuActions {
  copyName: () => void;
  copyValues: () => void;
  fit: () => void;
  resetWidth: () => void;
  hide: () => void;
  showAll: () => void;
}

export function headerMenuItems(anyHidden: boolean, actions: HeaderMenuActions): ContextMenuItem[] {
  const items: ContextMenuItem[] = [
    { label: "Copy column name", onSelect: actions.copyName },
    { label: "Copy all values", onSelect: actions.copyValues },
    { separator: true },
    { label: "Fit to content", onSelect: actions.fit },
    { label: "Reset width", onSelect: actions.resetWidth },
    { separator: true },
    { label: "Hide column", onSelect: actions.hide },
  ];
  if (anyHidden) items.push({ label: "Show all columns", onSelect: actions.showAll });
  return items;
}
