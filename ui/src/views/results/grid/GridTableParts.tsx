// The parts of the results table around its rows: the bar of pending
// changes, the column widths, the rows after the data (a notice, the insert
// rows) and the value opened to read.
import type { ReactNode } from "react";
import type { DriverType, QueryResult } from "../../../lib/bridge/types";
import type { Tab } from "../../../stores/tabStore";
import { ValueEditorModal } from "../../common/ValueEditorModal";
import { InsertRows } from "../editing/InsertRows";
import { PendingChangesBar } from "../editing/PendingChangesBar";
import { pendingChangesSql } from "../editing/sqlCopy";
import type { GridEditing } from "../editing/useGridEditing";
import type { OpenValue } from "./GridMenu";
import { CHECKBOX_WIDTH, DELETE_WIDTH, estimatedRowHeight, type ShownColumn } from "./gridLayout";

export function TablePendingChanges({ tab, result, driver, editing }: { tab: Tab; result: QueryResult; driver: DriverType | undefined; editing: GridEditing }) {
  const inserts = tab.pendingInserts ?? [];
  return (
    <PendingChangesBar
      edits={Object.keys(tab.pendingEdits ?? {}).length}
      inserts={inserts.length}
      applying={editing.applying}
      sql={() =>
        pendingChangesSql({
          driver: driver ?? "postgres",
          database: tab.database,
          table: tab.tableName,
          edits: tab.pendingEdits ?? {},
          columns: result.columns,
          inserts,
        })
      }
      onDiscard={editing.discard}
      onApply={() => void editing.apply()}
    />
  );
}

// An editable table has a check box column before the row numbers and a
// delete column after the data.
export function ColumnWidths({ shown, editableTable, rowNumbers }: { shown: ShownColumn[]; editableTable: boolean; rowNumbers: number }) {
  return (
    <colgroup>
      {editableTable && <col style={{ width: CHECKBOX_WIDTH }} />}
      <col style={{ width: rowNumbers }} />
      {shown.map((entry) => (
        <col key={entry.key} style={{ width: entry.width }} />
      ))}
      {editableTable && <col style={{ width: DELETE_WIDTH }} />}
    </colgroup>
  );
}

interface GridTailProps {
  // Drawn as a row across the table.
  notice?: ReactNode;
  spanAll: number;
  tableTab: boolean;
  tab: Tab;
  shown: ShownColumn[];
  editableTable: boolean;
  fontSize: number;
  editing: GridEditing;
  onTab: (text: string, backwards: boolean) => void;
  onKeyClose: () => void;
}

export function GridTail({ notice, spanAll, tableTab, tab, shown, editableTable, fontSize, editing, onTab, onKeyClose }: GridTailProps) {
  return (
    <>
      {notice && (
        <tr>
          <td colSpan={spanAll} className="p-0">
            {notice}
          </td>
        </tr>
      )}
      {tableTab && (
        <InsertRows
          inserts={tab.pendingInserts ?? []}
          shown={shown}
          editableTable={editableTable}
          height={estimatedRowHeight(fontSize)}
          editing={editing.insertCell}
          onOpen={editing.openInsertCell}
          onSave={editing.saveInsertCell}
          onCancel={editing.cancelInsertCell}
          onTab={onTab}
          onKeyClose={onKeyClose}
          onRemove={editing.removeInsert}
          onAdd={editing.addInsertRow}
          writes={editing.writesColumn}
        />
      )}
    </>
  );
}

// A value opened from the menu, to read whole: nothing is saved from it.
export function OpenValueView({ value, tableName, onClose }: { value: OpenValue; tableName: string | null; onClose: () => void }) {
  return (
    <ValueEditorModal
      value={value.value}
      colName={value.colName}
      colType={value.colType}
      tableName={tableName}
      readOnly
      requireJson={false}
      onSave={() => undefined}
      onClose={onClose}
    />
  );
}
