import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import type { JsonValue, QueryResult } from "../../lib/types";
import type { Tab } from "../../stores/tabStore";
import { ContextMenu } from "../common/ContextMenu";
import { copyText } from "../tree/clipboard";
import { columnValues, copyTextOf, rowAsJson, rowAsTsv, selectionAsTsv } from "./copyFormats";
import { GridHeader, GridRow, type RowColumn } from "./GridParts";
import { CHECKBOX_WIDTH, DELETE_WIDTH, estimatedRowHeight, fitWidth, layoutColumns, ROW_NUMBER_WIDTH, ROW_OVERSCAN, type ShownColumn } from "./gridLayout";
import { InlineCellInput } from "./InlineCellInput";
import { InsertRows } from "./InsertRows";
import { editableCells, editsOnPage, isEditableCell, selectedDataCells, type DataCell } from "./pendingEdits";
import { PendingChangesBar } from "./PendingChangesBar";
import { pendingChangesSql } from "./sqlCopy";
import { useGridEditing } from "./useGridEditing";
import { cellMenuHeight, cellMenuItems, HEADER_MENU_HEIGHT, headerMenuItems, MENU_WIDTH } from "./gridMenus";
import { visibleRowPositions } from "./quickFilter";
import { rowMenuItems } from "./rowSelection";
import { SelectionBar } from "./SelectionBar";
import {
  EMPTY_SELECTION,
  hasSelection,
  isCellSelected,
  selectedCellCount,
  selectionReducer,
  type Bounds,
  type Direction,
} from "./selection";
import { useColumnResize, useSelectionDrag } from "./useGridPointer";
import { useGridColumns } from "./useGridColumns";
import type { RowDeletes } from "./useRowDeletes";
import { ValueEditorModal } from "./ValueEditorModal";
import type { DriverType } from "../../lib/types";

type OpenMenu =
  | { kind: "cell"; x: number; y: number; dataRow: number; col: number | null; visibleRow: number }
  | { kind: "header"; x: number; y: number; key: string; position: number };

interface OpenValue {
  value: JsonValue;
  colName: string;
  colType: string;
}

interface GridTableProps {
  result: QueryResult;
  tab: Tab;
  fontSize: number;
  driver: DriverType | undefined;
  onOpenDocument: (rowIndex: number) => void;
  rowDeletes: RowDeletes;
}

const ARROWS: Record<string, Direction> = { ArrowUp: "up", ArrowDown: "down", ArrowLeft: "left", ArrowRight: "right" };

function useContainerWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    setWidth(element.clientWidth);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

export function GridTable({ result, tab, fontSize, driver, onOpenDocument, rowDeletes }: GridTableProps) {
  const { columns, rows } = result;
  const isMongo = driver === "mongodb";
  const tableTab = tab.mode === "table";
  const editableTable = tableTab && columns.some((column) => column.isPrimaryKey);
  const scrollRef = useRef<HTMLDivElement>(null);
  const containerWidth = useContainerWidth(scrollRef);
  const columnState = useGridColumns(columns);
  const { shown, tableWidth } = useMemo(
    () => layoutColumns(columns, columnState.widths, columnState.hidden, containerWidth, editableTable),
    [columns, columnState.widths, columnState.hidden, containerWidth, editableTable],
  );
  // The same list while only widths change (see GridRow's `shown`).
  const shownKeys = JSON.stringify(shown.map((entry) => entry.key));
  // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by the shown keys, not the widths
  const rowCells = useMemo<RowColumn[]>(() => shown.map(({ key, position }) => ({ key, position })), [shownKeys]);
  const editing = useGridEditing(tab, result, editableTable);
  const rowEdits = useMemo(() => editsOnPage(tab.pendingEdits, result), [tab.pendingEdits, result]);
  const inserts = tab.pendingInserts ?? [];
  const visible = useMemo(() => visibleRowPositions(rows, tab.filter), [rows, tab.filter]);
  const rowColumns = editableTable ? { selected: rowDeletes.selected, actions: rowDeletes.actions, visible } : undefined;
  const bounds: Bounds = { rows: visible.length, cols: columns.length };

  const [selection, dispatch] = useReducer(selectionReducer, EMPTY_SELECTION);
  useEffect(() => dispatch({ type: "clear" }), [rows.length, columns.length, tab.filter]);
  const [menu, setMenu] = useState<OpenMenu | null>(null);
  const [openValue, setOpenValue] = useState<OpenValue | null>(null);

  const virtualizer = useVirtualizer({
    count: visible.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => estimatedRowHeight(fontSize),
    overscan: ROW_OVERSCAN,
  });
  const items = virtualizer.getVirtualItems();
  // Each drawn row's real height goes back to the virtualiser once, when it is
  // drawn (and again after a font size change, which makes a new callback).
  // Watching every row with the virtualiser's own size observer held on to
  // hundreds of MiB of detached rows in this engine while scrolling, and a
  // row's height does not change on its own: its text stays on one line.
  const measureRow = useCallback(
    (row: HTMLTableRowElement | null) => {
      if (row) virtualizer.resizeItem(Number(row.dataset.index), row.getBoundingClientRect().height);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new font size measures the rows again
    [virtualizer, fontSize],
  );
  // Rows are keyed by their slot in a ring as long as the longest window drawn
  // so far: a row scrolled out hands its elements to the one scrolled in,
  // where new rows for every scroll step left the engine megabytes of
  // elements to collect, which it does lazily. A row keeps its key while it
  // stays drawn, so an open in-cell editor keeps its text.
  const ring = useRef(0);
  ring.current = Math.max(ring.current, items.length);
  const paddingTop = items.length > 0 ? items[0].start : 0;
  const paddingBottom = items.length > 0 ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;

  const startDrag = useSelectionDrag(scrollRef, (row, col) => dispatch({ type: "drag", cell: { row, col } }));
  const columnResize = useColumnResize(columnState.setWidth);
  const focusGrid = () => scrollRef.current?.focus({ preventScroll: true });
  const closeMenu = useCallback(() => setMenu(null), []);

  const isEditedInPlace = (visibleRow: number, col: number) =>
    editing.inCell !== null && editing.inCell.row === visible[visibleRow] && editing.inCell.col === col;

  const onCellPress = (event: React.MouseEvent, row: number, col: number) => {
    if (event.button !== 0 || event.detail > 1 || isEditedInPlace(row, col)) return;
    if (!event.shiftKey) event.preventDefault();
    focusGrid();
    const modifiers = { shift: event.shiftKey, ctrl: event.ctrlKey || event.metaKey };
    dispatch({ type: "press", cell: { row, col }, modifiers });
    if (!(modifiers.shift && selection.anchor) && !modifiers.ctrl) startDrag();
  };

  const onBodyPress = (event: React.MouseEvent) => {
    const target = event.target as HTMLElement;
    const head = target.closest<HTMLElement>("td[data-row-head]");
    if (head && event.button === 0) {
      event.preventDefault();
      focusGrid();
      dispatch({ type: "row", row: Number(head.dataset.rowHead), shift: event.shiftKey, bounds });
      return;
    }
    const cell = target.closest<HTMLElement>("td[data-col]");
    if (cell) onCellPress(event, Number(cell.dataset.row), Number(cell.dataset.col));
  };

  // Double-click edits in a table tab: a MongoDB row opens its document, any
  // other row with key values its cell in place.
  const onBodyDoubleClick = (event: React.MouseEvent) => {
    const cell = (event.target as HTMLElement).closest<HTMLElement>("td[data-col]");
    if (!cell || !tableTab || event.button !== 0) return;
    const target: DataCell = { row: visible[Number(cell.dataset.row)], col: Number(cell.dataset.col) };
    if (isMongo) onOpenDocument(target.row);
    else if (editableTable) editing.openInCell(target);
  };

  const onBodyMenu = (event: React.MouseEvent) => {
    const target = event.target as HTMLElement;
    const rowElement = target.closest<HTMLElement>("tr[data-index]");
    if (!rowElement) return;
    event.preventDefault();
    const visibleRow = Number(rowElement.dataset.index);
    const cell = target.closest<HTMLElement>("td[data-col]");
    const col = cell ? Number(cell.dataset.col) : null;
    if (col !== null && !isCellSelected(selection, visibleRow, col)) dispatch({ type: "only", cell: { row: visibleRow, col } });
    setMenu({ kind: "cell", x: event.clientX, y: event.clientY, dataRow: visible[visibleRow], col, visibleRow });
  };

  const onSelectColumn = (event: React.MouseEvent, position: number) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    focusGrid();
    dispatch({ type: "column", col: position, shift: event.shiftKey, bounds });
  };

  const onHeaderMenu = (event: React.MouseEvent, entry: ShownColumn) => {
    event.preventDefault();
    setMenu({ kind: "header", x: event.clientX, y: event.clientY, key: entry.key, position: entry.position });
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (editing.inCell) return;
    const command = event.ctrlKey || event.metaKey;
    const key = event.key.toLowerCase();
    if (command && key === "c" && hasSelection(selection)) {
      event.preventDefault();
      void copyText(selectionAsTsv(selection, visible, rows));
    } else if (command && key === "a") {
      if (bounds.rows === 0 || bounds.cols === 0) return;
      event.preventDefault();
      dispatch({ type: "selectAll", bounds });
    } else if (event.key === "Escape" && hasSelection(selection)) {
      dispatch({ type: "clear" });
    } else if (ARROWS[event.key] && selection.active) {
      event.preventDefault();
      dispatch({ type: "move", direction: ARROWS[event.key], shift: event.shiftKey, bounds });
    }
  };

  const menuView = (() => {
    if (!menu) return null;
    if (menu.kind === "header") {
      const column = columns[menu.position];
      const items = headerMenuItems(Object.values(columnState.hidden).some(Boolean), {
        copyName: () => void copyText(column.name),
        copyValues: () => void copyText(columnValues(rows, menu.position)),
        fit: () => columnState.setWidth(menu.key, fitWidth(column, menu.position, rows, fontSize)),
        resetWidth: () => columnState.resetWidth(menu.key),
        hide: () => columnState.hide(menu.key),
        showAll: columnState.showAll,
      });
      return <ContextMenu items={items} x={menu.x} y={menu.y} onClose={closeMenu} size={{ width: MENU_WIDTH, height: HEADER_MENU_HEIGHT }} glass />;
    }
    const row = rows[menu.dataRow] ?? [];
    const chosen = selectedDataCells(selection, visible);
    const selectedCount = chosen.length;
    const clicked: DataCell | null = menu.col === null ? null : { row: menu.dataRow, col: menu.col };
    // One cell or none selected: the entries act on the clicked cell.
    const targets = selectedCount > 1 ? chosen : clicked ? [clicked] : [];
    const items = cellMenuItems(
      {
        hasColumn: menu.col !== null,
        isMongo,
        selectedCount,
        selectionCount: hasSelection(selection) ? selectedCellCount(selection) : 0,
        tableTab,
        editableTable,
        editableSelected: editableCells(result, chosen).length,
        clickedEditable: clicked !== null && isEditableCell(result, clicked),
      },
      {
        openDocument: () => onOpenDocument(menu.dataRow),
        openBulkEditor: () => editing.openBulkEditor(chosen),
        openInEditor: () => {
          if (clicked && tableTab) editing.openValueEditor(clicked);
          else if (clicked) {
            const column = columns[clicked.col];
            setOpenValue({ value: row[clicked.col] ?? null, colName: column.name, colType: column.dataType });
          }
        },
        setNull: () => editing.setNull(targets),
        setValue: () => void editing.setValue(targets),
        copyCell: () => void copyText(copyTextOf(menu.col === null ? null : row[menu.col])),
        copySelection: () => void copyText(selectionAsTsv(selection, visible, rows)),
        copyRowJson: () => void copyText(rowAsJson(columns, row)),
        copyRowTsv: () => void copyText(rowAsTsv(row)),
      },
    );
    if (editableTable) {
      const dataRow = menu.dataRow;
      items.push(
        ...rowMenuItems(rowDeletes.selected.has(dataRow), {
          toggle: () => rowDeletes.actions.toggle(dataRow),
          deleteRow: () => rowDeletes.actions.deleteRow(dataRow),
        }),
      );
    }
    const size = { width: MENU_WIDTH, height: cellMenuHeight(editableTable) };
    return <ContextMenu items={items} x={menu.x} y={menu.y} onClose={closeMenu} size={size} glass />;
  })();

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
      <SelectionBar rowDeletes={rowDeletes} />
      <div
        ref={scrollRef}
        tabIndex={0}
        data-testid="results-grid"
        onKeyDown={onKeyDown}
        className="min-h-0 flex-1 overflow-auto outline-none"
      >
        <table className="border-separate border-spacing-0" style={{ width: tableWidth, tableLayout: "fixed", fontSize }}>
          <colgroup>
            {editableTable && <col style={{ width: CHECKBOX_WIDTH }} />}
            <col style={{ width: ROW_NUMBER_WIDTH }} />
            {shown.map((entry) => (
              <col key={entry.key} style={{ width: entry.width }} />
            ))}
            {editableTable && <col style={{ width: DELETE_WIDTH }} />}
          </colgroup>
          <GridHeader
            shown={shown}
            editableTable={editableTable}
            onSelectColumn={onSelectColumn}
            onHeaderMenu={onHeaderMenu}
            onGripDown={columnResize.startResize}
            resizingKey={columnResize.resizingKey}
            rowDeletes={rowColumns}
          />
          <tbody onMouseDown={onBodyPress} onDoubleClick={onBodyDoubleClick} onContextMenu={onBodyMenu}>
            {paddingTop > 0 && (
              <tr aria-hidden>
                <td colSpan={spanAll} style={{ height: paddingTop, padding: 0 }} />
              </tr>
            )}
            {items.map((item) => (
              <GridRow
                key={item.index % ring.current}
                index={item.index}
                visibleRow={item.index}
                dataRow={visible[item.index]}
                cells={rows[visible[item.index]]}
                shown={rowCells}
                selection={selection}
                editableTable={editableTable}
                edits={rowEdits.get(visible[item.index])}
                editingCol={editing.inCell?.row === visible[item.index] ? editing.inCell.col : null}
                editor={editing.inCell?.row === visible[item.index] ? inCellEditor : null}
                measure={measureRow}
                height={estimatedRowHeight(fontSize)}
                rowActions={rowColumns?.actions}
                rowSelected={rowColumns?.selected.has(visible[item.index])}
                rowDeleting={editableTable && rowDeletes.deleting.has(visible[item.index])}
              />
            ))}
            {paddingBottom > 0 && (
              <tr aria-hidden>
                <td colSpan={spanAll} style={{ height: paddingBottom, padding: 0 }} />
              </tr>
            )}
            {tableTab && (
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
              />
            )}
          </tbody>
        </table>
      </div>
      {menuView}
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
