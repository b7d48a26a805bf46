import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import type { DriverType, JsonValue, QueryResult } from "../../../lib/types";
import type { Tab } from "../../../stores/tabStore";
import { SelectionBar } from "../deletes/SelectionBar";
import type { RowDeletes } from "../deletes/useRowDeletes";
import { InlineCellInput } from "../editing/InlineCellInput";
import { InsertRows } from "../editing/InsertRows";
import { editsOnPage } from "../editing/pendingEdits";
import { PendingChangesBar } from "../editing/PendingChangesBar";
import { pendingChangesSql } from "../editing/sqlCopy";
import { useGridEditing } from "../editing/useGridEditing";
import { ValueEditorModal } from "../editing/ValueEditorModal";
import { visibleRowPositions } from "../filter/quickFilter";
import { GridMenu, type OpenValue } from "./GridMenu";
import { GridHeader, GridRow } from "./GridParts";
import { CHECKBOX_WIDTH, DELETE_WIDTH, estimatedRowHeight, rowNumberWidth } from "./gridLayout";
import { EMPTY_SELECTION, selectionReducer, type Bounds } from "./selection";
import { useGridColumns } from "./useGridColumns";
import { useGridInput, type OpenMenu } from "./useGridInput";
import { GridScroller } from "./GridScroller";
import { useGridLayout } from "./useGridLayout";
import { useColumnResize, useSelectionDrag } from "./useGridPointer";
import { isDocumentStore } from "../../../lib/drivers";

const NO_CELLS: JsonValue[] = [];

interface GridTableProps {
  result: QueryResult;
  tab: Tab;
  fontSize: number;
  driver: DriverType | undefined;
  onOpenDocument: (rowIndex: number) => void;
  rowDeletes: RowDeletes;
}

export function GridTable({ result, tab, fontSize, driver, onOpenDocument, rowDeletes }: GridTableProps) {
  const { columns, rows } = result;
  const isMongo = isDocumentStore(driver);
  const tableTab = tab.mode === "table";
  const editableTable = tableTab && columns.some((column) => column.isPrimaryKey);
  const scrollRef = useRef<HTMLDivElement>(null);
  const columnState = useGridColumns(columns);
  const rowNumbers = rowNumberWidth(rows.length, fontSize);
  const { shown, tableWidth, rowCells } = useGridLayout(scrollRef, columns, columnState, editableTable, rowNumbers);
  const editing = useGridEditing(tab, result, editableTable, driver);
  const rowEdits = useMemo(() => editsOnPage(tab.pendingEdits, result), [tab.pendingEdits, result]);
  const inserts = tab.pendingInserts ?? [];
  const visible = useMemo(() => visibleRowPositions(rows, tab.filter), [rows, tab.filter]);
  const rowColumns = editableTable ? { selected: rowDeletes.selected, actions: rowDeletes.actions, visible } : undefined;
  const bounds: Bounds = { rows: visible.length, cols: columns.length };

  const [selection, dispatch] = useReducer(selectionReducer, EMPTY_SELECTION);
  useEffect(() => dispatch({ type: "clear" }), [rows.length, columns.length, tab.filter]);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [openValue, setOpenValue] = useState<OpenValue | null>(null);

  const startDrag = useSelectionDrag(scrollRef, (row, col) => dispatch({ type: "drag", cell: { row, col } }));
  const columnResize = useColumnResize(columnState.setWidth);
  const focusGrid = () => scrollRef.current?.focus({ preventScroll: true });
  const closeMenu = useCallback(() => setMenu(null), []);
  const input = useGridInput({
    rows,
    visible,
    bounds,
    selection,
    dispatch,
    editing,
    tableTab,
    editableTable,
    isMongo,
    focusGrid,
    startDrag,
    setMenu,
    onOpenDocument,
  });

  const spanAll = shown.length + 1 + (editableTable ? 2 : 0);
  const editCount = Object.keys(tab.pendingEdits ?? {}).length;
  const inCellEditor = editing.inCell && (
    <InlineCellInput initialValue={editing.inCellText(editing.inCell)} onSave={editing.saveInCell} onCancel={editing.cancelInCell} />
  );
  return (
    <>
      {tableTab && (
        <PendingChangesBar
          edits={editCount}
          inserts={inserts.length}
          applying={editing.applying}
          sql={() =>
            pendingChangesSql({
              driver: driver ?? "postgres",
              database: tab.database,
              table: tab.tableName,
              edits: tab.pendingEdits ?? {},
              inserts,
            })
          }
          onDiscard={editing.discard}
          onApply={() => void editing.apply()}
        />
      )}
      <SelectionBar rowDeletes={rowDeletes} visible={visible} />
      <GridScroller
        scrollRef={scrollRef}
        onKeyDown={input.onKeyDown}
        tableWidth={tableWidth}
        fontSize={fontSize}
        head={
          <>
            <colgroup>
              {editableTable && <col style={{ width: CHECKBOX_WIDTH }} />}
              <col style={{ width: rowNumbers }} />
              {shown.map((entry) => (
                <col key={entry.key} style={{ width: entry.width }} />
              ))}
              {editableTable && <col style={{ width: DELETE_WIDTH }} />}
            </colgroup>
            <GridHeader
              shown={shown}
              editableTable={editableTable}
              onSelectColumn={input.onSelectColumn}
              onHeaderMenu={input.onHeaderMenu}
              onGripDown={columnResize.startResize}
              resizingKey={columnResize.resizingKey}
              rowDeletes={rowColumns}
            />
          </>
        }
        tail={
          tableTab && (
            <InsertRows
              inserts={inserts}
              shown={shown}
              editableTable={editableTable}
              height={estimatedRowHeight(fontSize)}
              editing={editing.insertCell}
              onOpen={editing.openInsertCell}
              onSave={editing.saveInsertCell}
              onCancel={editing.cancelInsertCell}
              onRemove={editing.removeInsert}
              onAdd={editing.addInsertRow}
              writes={editing.writesColumn}
            />
          )
        }
        body={{ onMouseDown: input.onBodyPress, onDoubleClick: input.onBodyDoubleClick, onContextMenu: input.onBodyMenu }}
        rowCount={visible.length}
        spanAll={spanAll}
        drawRow={(index, key, measure) => (
          <GridRow
            key={key}
            index={index}
            visibleRow={index}
            dataRow={visible[index]}
            cells={rows.row(visible[index]) ?? NO_CELLS}
            shown={rowCells}
            selection={selection}
            editableTable={editableTable}
            edits={rowEdits.get(visible[index])}
            editingCol={editing.inCell?.row === visible[index] ? editing.inCell.col : null}
            editor={editing.inCell?.row === visible[index] ? inCellEditor : null}
            measure={measure}
            height={estimatedRowHeight(fontSize)}
            rowActions={rowColumns?.actions}
            rowSelected={rowColumns?.selected.has(visible[index])}
            rowDeleting={editableTable && rowDeletes.deleting.has(visible[index])}
          />
        )}
      />
      {menu && (
        <GridMenu
          menu={menu}
          result={result}
          visible={visible}
          selection={selection}
          columnState={columnState}
          fontSize={fontSize}
          isMongo={isMongo}
          tableTab={tableTab}
          editableTable={editableTable}
          editing={editing}
          rowDeletes={rowDeletes}
          onOpenDocument={onOpenDocument}
          onOpenValue={setOpenValue}
          onClose={closeMenu}
        />
      )}
      {editing.dialogs}
      {openValue && (
        <ValueEditorModal
          value={openValue.value}
          colName={openValue.colName}
          colType={openValue.colType}
          tableName={tab.tableName ?? null}
          readOnly
          requireJson={false}
          onSave={() => undefined}
          onClose={() => setOpenValue(null)}
        />
      )}
    </>
  );
}
