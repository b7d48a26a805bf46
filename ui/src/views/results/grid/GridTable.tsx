// The results table: its columns, selection, in-cell editing, insert rows,
// deletes and pending changes put together.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState, type ReactNode } from "react";
import type { DriverType, JsonValue, QueryResult } from "../../../lib/bridge/types";
import type { Tab } from "../../../stores/tabStore";
import { SelectionBar } from "../deletes/SelectionBar";
import type { RowDeletes } from "../deletes/useRowDeletes";
import { editsOnPage } from "../editing/pendingEdits";
import { useGridEditing } from "../editing/useGridEditing";
import { visibleRowPositions } from "../filter/quickFilter";
import { GridMenu, type OpenValue } from "./GridMenu";
import { GridHeader, GridRow } from "./GridParts";
import { ColumnWidths, GridTail, OpenValueView, TablePendingChanges } from "./GridTableParts";
import { estimatedRowHeight, rowNumberWidth } from "./gridLayout";
import { useCellEditors } from "./useCellEditors";
import { EMPTY_SELECTION, selectionReducer, type Bounds } from "./selection";
import { useGridColumns } from "./useGridColumns";
import { useGridInput, type OpenMenu } from "./useGridInput";
import { GridScroller } from "./GridScroller";
import { useGridLayout } from "./useGridLayout";
import { useColumnResize, useSelectionDrag } from "./useGridPointer";
import { isDocumentStore, jsonTextColumns } from "../../../lib/drivers";

const NO_CELLS: JsonValue[] = [];

interface GridTableProps {
  result: QueryResult;
  tab: Tab;
  fontSize: number;
  driver: DriverType | undefined;
  onOpenDocument: (rowIndex: number) => void;
  rowDeletes: RowDeletes;
  // Drawn below the headers, as a row across the table: "No results." of
  // a result without rows.
  notice?: ReactNode;
}

export function GridTable({ result, tab, fontSize, driver, onOpenDocument, rowDeletes, notice }: GridTableProps) {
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
  const { inCellEditor, tabFromInsertCell } = useCellEditors(editing, visible, shown, inserts.length, focusGrid);
  return (
    <>
      {tableTab && <TablePendingChanges tab={tab} result={result} driver={driver} editing={editing} />}
      <SelectionBar rowDeletes={rowDeletes} visible={visible} />
      <GridScroller
        scrollRef={scrollRef}
        onKeyDown={input.onKeyDown}
        tableWidth={tableWidth}
        fontSize={fontSize}
        head={
          <>
            <ColumnWidths shown={shown} editableTable={editableTable} rowNumbers={rowNumbers} />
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
          <GridTail
            notice={notice}
            spanAll={spanAll}
            tableTab={tableTab}
            tab={tab}
            shown={shown}
            editableTable={editableTable}
            fontSize={fontSize}
            editing={editing}
            onTab={tabFromInsertCell}
            onKeyClose={focusGrid}
          />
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
          jsonColumns={jsonTextColumns(driver, result.columns)}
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
      {openValue && <OpenValueView value={openValue} tableName={tab.tableName ?? null} onClose={() => setOpenValue(null)} />}
    </>
  );
}
