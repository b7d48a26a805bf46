// The grid's editing state and actions: the in-cell and insert-cell editors,
// the value and bulk editors, the bulk sets, the insert rows, Discard and
// Apply. Every change is written to the tab the grid was opened on, starting
// from that tab's current value in the store; an editor keeps the id of the
// tab it opened on, so a commit never lands in another tab.
import { useState } from "react";
import { writesColumn } from "../../../lib/drivers";
import type { DriverType, JsonValue, QueryResult } from "../../../lib/bridge/types";
import { useTabStore, type Tab } from "../../../stores/tabStore";
import { holdsText } from "../../../lib/cells/valueText";
import { applyTab } from "./applyPlan";
import { useApplyRunning } from "./applyRuns";
import { askText } from "./askText";
import {
  commitCell,
  editableCells,
  isEditableCell,
  oldTextOf,
  pendingTextAt,
  setCells,
  setInsertCell,
  shownOnlyReason,
  readOnlyCellText,
  withInsertRow,
  withoutInsert,
  type DataCell,
} from "./pendingEdits";
import { insertIdOf, type InsertRow, type PendingEdits } from "../../../lib/cells/pendingChanges";
import { NO_KEY_REASON, ValueEditorModal } from "../../common/ValueEditorModal";

interface OwnedCell extends DataCell {
  tabId: string;
}

// Named by the insert row's identity, not its place: an Apply running
// meanwhile takes rows off the list above it.
interface InsertCell {
  tabId: string;
  insertId: number;
  column: string;
}

interface ValueEditor {
  cell: OwnedCell;
  value: JsonValue;
  // Null while the cell can be edited.
  readOnlyReason: string | null;
}

interface BulkEditor {
  tabId: string;
  cells: DataCell[];
}

const findTab = (id: string) => useTabStore.getState().tabs.find((tab) => tab.id === id);

function updateEdits(tabId: string, change: (edits: PendingEdits) => PendingEdits) {
  const tab = findTab(tabId);
  if (!tab) return;
  const edits = tab.pendingEdits ?? {};
  const next = change(edits);
  if (next !== edits) useTabStore.getState().setTabPendingEdits(tabId, next);
}

function updateInserts(tabId: string, change: (inserts: InsertRow[]) => InsertRow[]) {
  const tab = findTab(tabId);
  if (tab) useTabStore.getState().setTabPendingInserts(tabId, change(tab.pendingInserts ?? []));
}

function storeInsertText({ tabId, insertId, column }: InsertCell, text: string) {
  updateInserts(tabId, (inserts) => {
    const index = inserts.findIndex((row) => insertIdOf(row) === insertId);
    return index < 0 ? inserts : setInsertCell(inserts, index, column, text);
  });
}

function tableLabel(tab: Tab): string | null {
  return tab.tableName ? `${tab.database ?? ""}.${tab.tableName}` : null;
}

// `driver` says which columns are shown only: they open no editor and take no edit.
export function useGridEditing(tab: Tab, result: QueryResult, editableTable: boolean, driver?: DriverType) {
  const [inCell, setInCell] = useState<OwnedCell | null>(null);
  const [insertCell, setInsertCellEditor] = useState<InsertCell | null>(null);
  const [valueEditor, setValueEditor] = useState<ValueEditor | null>(null);
  const [bulk, setBulk] = useState<BulkEditor | null>(null);
  const tabId = tab.id;
  const applying = useApplyRunning(tabId);

  const writes = (column: string | undefined) => column !== undefined && writesColumn(driver, column);
  const writesCell = (cell: DataCell) => shownOnlyReason(result, cell, driver) === null;
  const editable = (cells: DataCell[]) => editableCells(result, cells, driver);
  const commit = (cell: OwnedCell, text: string, edited = true) => updateEdits(cell.tabId, (edits) => commitCell(edits, result, cell, text, driver, edited));
  const setCellsIn = (id: string, cells: DataCell[], edit: string | null) => updateEdits(id, (edits) => setCells(edits, result, cells, edit, driver));
  const setOn = (cells: DataCell[], edit: string | null) => setCellsIn(tabId, cells, edit);
  const pendingAt = (cell: DataCell) => pendingTextAt(tab.pendingEdits, result, cell);
  // The insert rows as drawn, which is where an index from the grid points.
  const drawnInsertId = (index: number) => {
    const row = tab.pendingInserts?.[index];
    return row ? insertIdOf(row) : null;
  };
  const insertCellIndex = insertCell ? (tab.pendingInserts ?? []).findIndex((row) => insertIdOf(row) === insertCell.insertId) : -1;
  const closeCellEditors = () => {
    setInCell(null);
    setInsertCellEditor(null);
  };

  return {
    inCell,
    insertCell: insertCell && insertCellIndex >= 0 ? { index: insertCellIndex, column: insertCell.column } : null,
    applying,

    writesColumn: writes,
    isEditable: (cell: DataCell) => isEditableCell(result, cell, driver),
    editableCells: editable,

    // A cell that takes no edit says why, where the user tried.
    openInCell: (cell: DataCell) => {
      const readOnly = readOnlyCellText(result, cell, driver);
      if (readOnly === null) setInCell({ ...cell, tabId });
      else useTabStore.getState().setTabApplyNotice(tabId, readOnly);
    },
    // A cell set to NULL, pending or stored, opens empty with "NULL" drawn in it.
    inCellText: (cell: DataCell) => {
      const pending = pendingAt(cell);
      return pending === undefined ? oldTextOf(result.rows.cell(cell.row, cell.col)) : (pending ?? "");
    },
    inCellIsNull: (cell: DataCell) => {
      const pending = pendingAt(cell);
      if (pending !== undefined) return pending === null;
      const value = result.rows.cell(cell.row, cell.col);
      return value === null || value === undefined;
    },
    saveInCell: (text: string, edited = true) => {
      if (inCell) commit(inCell, text, edited);
      setInCell(null);
    },
    cancelInCell: () => setInCell(null),
    // Tab: the text is committed as on Enter, and the editor opens on `next`
    // (closes without one), in the tab the editor opened on.
    takesInCell: writesCell,
    moveInCell: (text: string, next: DataCell | null, edited = true) => {
      if (!inCell) return;
      commit(inCell, text, edited);
      setInCell(next && writesCell(next) ? { ...next, tabId: inCell.tabId } : null);
    },

    openValueEditor: (cell: DataCell) => {
      const pending = pendingAt(cell);
      const value = pending !== undefined ? pending : (result.rows.cell(cell.row, cell.col) ?? null);
      const readOnlyReason = editableTable ? shownOnlyReason(result, cell, driver) : NO_KEY_REASON;
      setValueEditor({ cell: { ...cell, tabId }, value, readOnlyReason });
    },
    openBulkEditor: (cells: DataCell[]) => setBulk({ tabId, cells: editable(cells) }),

    setNull: (cells: DataCell[]) => setOn(cells, null),
    setValue: async (cells: DataCell[]) => {
      const count = editable(cells).length;
      const text = await askText(cells.length > 1 ? `Set value for ${count} cells:` : "Set cell value:");
      if (text !== null) setOn(cells, text);
    },

    addInsertRow: () => updateInserts(tabId, (inserts) => withInsertRow(inserts, result.columns)),
    openInsertCell: (index: number, column: string) => {
      if (!writes(column)) return;
      const insertId = drawnInsertId(index);
      if (insertId !== null) setInsertCellEditor({ tabId, insertId, column });
    },
    saveInsertCell: (text: string) => {
      if (insertCell) storeInsertText(insertCell, text);
      setInsertCellEditor(null);
    },
    cancelInsertCell: () => setInsertCellEditor(null),
    // Tab in an insert row's cell: saved as on Enter, then the editor opens
    // on the drawn insert row and column given (closes without one).
    moveInsertCell: (text: string, next: { index: number; column: string } | null) => {
      if (!insertCell) return;
      storeInsertText(insertCell, text);
      const nextId = next && writes(next.column) ? drawnInsertId(next.index) : null;
      setInsertCellEditor(next && nextId !== null ? { tabId: insertCell.tabId, insertId: nextId, column: next.column } : null);
    },
    removeInsert: (index: number) => {
      const insertId = drawnInsertId(index);
      if (insertId !== null) updateInserts(tabId, (inserts) => withoutInsert(inserts, insertId));
      setInsertCellEditor(null);
    },

    discard: () => {
      useTabStore.getState().setTabPendingEdits(tabId, {});
      useTabStore.getState().setTabPendingInserts(tabId, []);
      useTabStore.getState().setTabStaleEdits(tabId, []);
      closeCellEditors();
    },
    apply: async () => {
      if (await applyTab(tabId, result)) setInsertCellEditor(null);
    },

    dialogs: (
      <>
        {valueEditor && (
          <ValueEditorModal
            value={valueEditor.value}
            colName={result.columns[valueEditor.cell.col]?.name ?? ""}
            colType={result.columns[valueEditor.cell.col]?.dataType ?? null}
            tableName={tableLabel(tab)}
            readOnly={valueEditor.readOnlyReason !== null}
            readOnlyReason={valueEditor.readOnlyReason ?? undefined}
            requireJson={false}
            emptyIsText={holdsText(result.columns[valueEditor.cell.col]?.dataType)}
            onSave={(text) => commit(valueEditor.cell, text)}
            onClose={() => setValueEditor(null)}
          />
        )}
        {bulk && (
          <ValueEditorModal
            value=""
            colName={`Bulk edit (${bulk.cells.length} células)`}
            colType="Aplica o mesmo valor a todas as células selecionadas. Vazio = NULL onde a coluna não guarda texto."
            freshText
            tableName={tableLabel(tab)}
            readOnly={false}
            requireJson={false}
            onSave={(text) => setCellsIn(bulk.tabId, bulk.cells, text)}
            onClose={() => setBulk(null)}
          />
        )}
      </>
    ),
  };
}

export type GridEditing = ReturnType<typeof useGridEditing>;
