// The context menu open on the grid: a header's column entries, or a cell's
// copy, edit and delete entries acting on the clicked cell or the selection.
import type { JsonValue, QueryResult } from "../../../lib/bridge/types";
import { ContextMenu, type ContextMenuItem } from "../../common/ContextMenu";
import { copyText } from "../../common/clipboard";
import { rowMenuItems } from "../deletes/rowSelection";
import type { RowDeletes } from "../deletes/useRowDeletes";
import { selectedDataCells, type DataCell } from "../editing/pendingEdits";
import type { useGridEditing } from "../editing/useGridEditing";
import { columnValues, copyTextOf, rowAsJson, rowAsTsv, selectionAsTsv } from "./copyFormats";
import { fitWidth } from "./gridLayout";
import { cellMenuHeight, cellMenuItems, HEADER_MENU_HEIGHT, headerMenuItems, MENU_WIDTH } from "./gridMenus";
import { hasSelection, selectedCellCount, type Selection } from "./selection";
import type { useGridColumns } from "./useGridColumns";
import type { OpenMenu } from "./useGridInput";

export interface OpenValue {
  value: JsonValue;
  colName: string;
  colType: string;
}

interface GridMenuProps {
  menu: OpenMenu;
  result: QueryResult;
  visible: number[];
  selection: Selection;
  columnState: ReturnType<typeof useGridColumns>;
  fontSize: number;
  isMongo: boolean;
  // The columns whose cells are their JSON documents' texts.
  jsonColumns: ReadonlySet<string>;
  tableTab: boolean;
  editableTable: boolean;
  editing: ReturnType<typeof useGridEditing>;
  rowDeletes: RowDeletes;
  onOpenDocument: (rowIndex: number) => void;
  onOpenValue: (value: OpenValue) => void;
  onClose: () => void;
}

type MenuContent = { items: ContextMenuItem[]; size: { width: number; height: number } };

export function GridMenu(props: GridMenuProps) {
  const { menu, onClose } = props;
  const { items, size } = menu.kind === "header" ? headerMenu(props, menu) : cellMenu(props, menu);
  return <ContextMenu items={items} x={menu.x} y={menu.y} onClose={onClose} size={size} glass />;
}

function headerMenu(props: GridMenuProps, menu: Extract<OpenMenu, { kind: "header" }>): MenuContent {
  const { result, fontSize, columnState } = props;
  const { columns, rows } = result;
  const column = columns[menu.position];
  const items = headerMenuItems(Object.values(columnState.hidden).some(Boolean), {
    copyName: () => void copyText(column.name),
    copyValues: () => void copyText(columnValues(rows, menu.position)),
    fit: () => columnState.setWidth(menu.key, fitWidth(column, menu.position, rows, fontSize)),
    resetWidth: () => columnState.resetWidth(menu.key),
    hide: () => columnState.hide(menu.key),
    showAll: columnState.showAll,
  });
  return { items, size: { width: MENU_WIDTH, height: HEADER_MENU_HEIGHT } };
}

function cellMenu(props: GridMenuProps, menu: Extract<OpenMenu, { kind: "cell" }>): MenuContent {
  const { result, visible, selection, isMongo, tableTab, editableTable, editing, rowDeletes, onOpenDocument, onOpenValue } = props;
  const { columns, rows } = result;
  const row = rows.row(menu.dataRow) ?? [];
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
      editableSelected: editing.editableCells(chosen).length,
      clickedEditable: clicked !== null && editing.isEditable(clicked),
    },
    {
      openDocument: () => onOpenDocument(menu.dataRow),
      openBulkEditor: () => editing.openBulkEditor(chosen),
      openInEditor: () => {
        if (clicked && tableTab) editing.openValueEditor(clicked);
        else if (clicked) {
          const column = columns[clicked.col];
          onOpenValue({ value: row[clicked.col] ?? null, colName: column.name, colType: column.dataType });
        }
      },
      setNull: () => editing.setNull(targets),
      setValue: () => void editing.setValue(targets),
      copyCell: () => void copyText(copyTextOf(menu.col === null ? null : row[menu.col])),
      copySelection: () => void copyText(selectionAsTsv(selection, visible, rows)),
      copyRowJson: () => void copyText(rowAsJson(columns, row, props.jsonColumns)),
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
  return { items, size: { width: MENU_WIDTH, height: cellMenuHeight(editableTable) } };
}
