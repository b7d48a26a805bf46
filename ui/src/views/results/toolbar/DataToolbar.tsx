// The strip above a result: refresh, paging, filters, export, views, columns
// and font size.
import { ChevronLeft, ChevronRight, Download, FileJson, Filter, Plus, RefreshCw, Table2, X, Columns3 } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import type { ColumnInfo, DriverType } from "../../../lib/bridge/types";
import { useConnectionStore } from "../../../stores/connectionStore";
import { MAX_FONT_SIZE, MIN_FONT_SIZE, useFontSizeStore } from "../../../stores/fontSizeStore";
import { showsFailureAlone, useTabStore, type Tab } from "../../../stores/tabStore";
import { followColumnChanges } from "../../tables/columnFollow";
import { EditColumnsDialog } from "../../tables/EditColumnsDialog";
import { exportResult, type ExportFormat } from "../export/exportResult";
import { FilterBar } from "../filter/FilterBar";
import { seedFilterRows } from "../filter/filterRows";
import { exportDoneText, exportMenuNote, exportScope, hasNextPage, hasPreviousPage, rowCountParts } from "./paging";
import { QuickFilterBox } from "../filter/QuickFilterBox";

const buttonClass =
  "flex h-6 items-center gap-1 rounded px-1.5 text-xs text-zinc-400 hover:bg-[var(--t-surface)] hover:text-zinc-200 disabled:pointer-events-none disabled:opacity-40";
const activeClass = "bg-[var(--t-surface)] text-[var(--t-accent)]";

function Separator() {
  return <div className="mx-1 h-4 w-px bg-[var(--t-border)]" />;
}

function ToolButton(props: { title: string; onClick: () => void; disabled?: boolean; active?: boolean; children: ReactNode }) {
  return (
    <button
      type="button"
      title={props.title}
      disabled={props.disabled}
      aria-pressed={props.active}
      onClick={props.onClick}
      className={`${buttonClass} ${props.active ? activeClass : ""}`}
    >
      {props.children}
    </button>
  );
}

// The strip above a result: everything that acts on the result as a whole.
export function DataToolbar() {
  const tab = useTabStore((state) => state.tabs.find((entry) => entry.id === state.activeTabId));
  const [exportError, setExportError] = useState<string | null>(null);
  const [exportDone, setExportDone] = useState<string | null>(null);
  if (!tab || !tab.result) return null;
  const onExported = (outcome: { error: string | null; done: string | null }) => {
    setExportError(outcome.error);
    setExportDone(outcome.done);
  };
  return (
    <div className="shrink-0">
      <ToolbarStrip tab={tab} onExported={onExported} />
      {exportDone && (
        <div role="status" data-testid="export-done" className="flex items-center gap-2 border-b border-[var(--t-border-subtle)] px-2 py-1 text-xs text-zinc-400">
          <span className="min-w-0 flex-1 break-words">{exportDone}</span>
          <button type="button" aria-label="Dismiss" onClick={() => setExportDone(null)} className="rounded p-0.5 hover:bg-[var(--t-surface-hover)]">
            <X className="h-3 w-3" />
          </button>
        </div>
      )}
      {exportError && (
        <div role="alert" className="flex items-center gap-2 border-b border-red-500/30 bg-red-500/5 px-2 py-1 text-xs text-[#ef4444]">
          <span className="min-w-0 flex-1 break-words">{exportError}</span>
          <button type="button" aria-label="Dismiss error" onClick={() => setExportError(null)} className="rounded p-0.5 hover:bg-red-500/10">
            <X className="h-3 w-3" />
          </button>
        </div>
      )}
      <TabFilterBar tab={tab} />
    </div>
  );
}

interface ExportShown {
  error: string | null;
  done: string | null;
}

function ToolbarStrip({ tab, onExported }: { tab: Tab; onExported: (shown: ExportShown) => void }) {
  const store = useTabStore();
  const result = tab.result!;
  const isTable = tab.mode === "table";
  const applied = tab.filters ?? [];
  const toggleFilterBar = () => {
    if (!tab.filterBarOpen && (tab.filterRows ?? []).length === 0) {
      store.setTabFilterRows(tab.id, seedFilterRows(applied, result.columns));
    }
    store.setTabFilterBarOpen(tab.id, !tab.filterBarOpen);
  };
  const scope = exportScope(result, isTable ? "table" : "query", tab.page);
  // After a failed load the result held is no longer the one shown: no grid
  // takes an insert row, and its count and rows are not this page's.
  const failed = showsFailureAlone(tab);
  const runExport = async (format: ExportFormat) => {
    onExported({ error: null, done: null });
    const driver = useConnectionStore.getState().activeConfigs[tab.connectionId ?? ""]?.driver;
    const outcome = await exportResult(result, format, driver);
    if (outcome) onExported("failed" in outcome ? { error: outcome.failed, done: null } : { error: null, done: exportDoneText(scope, outcome.written) });
  };
  // A narrow main area (the smallest window with both side panels open)
  // wraps the controls onto more lines rather than hiding the last ones
  // under the panel beside it.
  return (
    <div
      data-testid="data-toolbar"
      className="flex min-h-8 min-w-0 flex-wrap items-center gap-x-0.5 gap-y-1 border-b border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)] px-2 py-1"
    >
      {isTable && (
        <>
          <ToolButton title="Insert new row (Ctrl+I)" onClick={store.requestInsertRow} disabled={failed}>
            <Plus className="h-3.5 w-3.5" />
            Insert
          </ToolButton>
          <EditColumnsButton tab={tab} />
          <ToolButton title="Filter rows" onClick={toggleFilterBar} active={tab.filterBarOpen || applied.length > 0}>
            <Filter className="h-3.5 w-3.5" />
            Filter
            {applied.length > 0 && (
              <span data-filter-badge className="ml-0.5 flex h-4 min-w-4 items-center justify-center rounded-full bg-[var(--t-accent)] px-1 text-[10px] text-white">
                {applied.length}
              </span>
            )}
          </ToolButton>
          <ToolButton title="Refresh (F5)" onClick={() => void store.refreshTableTab(tab.id)}>
            <RefreshCw className="h-3.5 w-3.5" />
          </ToolButton>
          <Separator />
        </>
      )}
      <ToolButton title="Table view" active={tab.viewMode === "table"} onClick={() => store.setTabViewMode(tab.id, "table")}>
        <Table2 className="h-3.5 w-3.5" />
      </ToolButton>
      <ToolButton title="Document view" active={tab.viewMode === "document"} onClick={() => store.setTabViewMode(tab.id, "document")}>
        <FileJson className="h-3.5 w-3.5" />
      </ToolButton>
      <Separator />
      <span data-result-count className="flex shrink-0 gap-2 px-1 text-xs whitespace-nowrap text-zinc-500">
        {(failed ? [] : rowCountParts(result)).map((part) => (
          <span key={part}>{part}</span>
        ))}
      </span>
      {/* In a narrow window the filter box gives up its width first. */}
      <div className="ml-2 w-56 min-w-24 shrink">
        <QuickFilterBox />
      </div>
      <ExportMenu note={exportMenuNote(scope)} onExport={(format) => void runExport(format)} disabled={failed} />
      <div className="ml-auto flex shrink-0 items-center gap-0.5">
        <FontSizeControls />
        {isTable && <PageControls tab={tab} />}
      </div>
    </div>
  );
}

// The dialog keeps the table it was opened for, so it never sends to another
// tab's table, and its reload goes to that tab.
function EditColumnsButton({ tab }: { tab: Tab }) {
  const refreshTableTab = useTabStore((state) => state.refreshTableTab);
  const [openFor, setOpenFor] = useState<{
    tabId: string;
    connectionId: string;
    driver: DriverType | undefined;
    database: string;
    table: string;
    columns: ColumnInfo[];
  } | null>(null);
  const open = () => {
    if (tab.mode !== "table" || !tab.database || !tab.tableName) return;
    const driver = useConnectionStore.getState().activeConfigs[tab.connectionId]?.driver;
    setOpenFor({ tabId: tab.id, connectionId: tab.connectionId, driver, database: tab.database, table: tab.tableName, columns: tab.result?.columns ?? [] });
  };
  return (
    <>
      <ToolButton title="Edit columns" onClick={open}>
        <Columns3 className="h-3.5 w-3.5" />
        Columns
      </ToolButton>
      {openFor && (
        <EditColumnsDialog
          connectionId={openFor.connectionId}
          driver={openFor.driver}
          database={openFor.database}
          table={openFor.table}
          columns={openFor.columns}
          onClose={() => setOpenFor(null)}
          onChanged={(carried) => {
            followColumnChanges(openFor.tabId, carried);
            void refreshTableTab(openFor.tabId);
          }}
        />
      )}
    </>
  );
}

// What each file keeps of a cell, shown on its menu entry.
const EXPORT_DESCRIPTIONS: Record<ExportFormat, string> = {
  csv: 'Comma-separated, lines ending CR LF; NULL is an empty field, an empty text is ""',
  json: "An array of one object per row; NULL is null, a JSON column's cell its document",
};

function ExportMenu({ note, onExport, disabled }: { note: string; onExport: (format: ExportFormat) => void; disabled: boolean }) {
  const [open, setOpen] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const closeOutside = (event: MouseEvent) => {
      if (!area.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", closeOutside);
    return () => document.removeEventListener("mousedown", closeOutside);
  }, [open]);
  const choose = (format: ExportFormat) => {
    setOpen(false);
    onExport(format);
  };
  return (
    <div ref={area} className="relative ml-1">
      <ToolButton title="Export results" onClick={() => setOpen(!open)} active={open && !disabled} disabled={disabled}>
        <Download className="h-3.5 w-3.5" />
        Export
      </ToolButton>
      {open && !disabled && (
        <div role="menu" className="absolute top-7 left-0 z-30 w-44 rounded border border-[var(--t-border)] bg-[var(--t-surface)] py-1 text-xs shadow-lg">
          <div data-export-scope className="border-b border-[var(--t-border-subtle)] px-3 pt-0.5 pb-1 text-[11px] text-zinc-500">
            {note}
          </div>
          {(["csv", "json"] as const).map((format) => (
            <button
              key={format}
              type="button"
              role="menuitem"
              title={EXPORT_DESCRIPTIONS[format]}
              onClick={() => choose(format)}
              className="block w-full px-3 py-1 text-left text-zinc-300 hover:bg-[var(--t-bg-deep)]"
            >
              {format === "csv" ? "Export as CSV" : "Export as JSON"}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function FontSizeControls() {
  const { fontSize, increase, decrease } = useFontSizeStore();
  return (
    <>
      <ToolButton title={`Decrease font size (${fontSize}px)`} disabled={fontSize <= MIN_FONT_SIZE} onClick={decrease}>
        A−
      </ToolButton>
      <span data-font-size className="w-5 text-center text-xs text-zinc-400">
        {fontSize}
      </span>
      <ToolButton title={`Increase font size (${fontSize}px)`} disabled={fontSize >= MAX_FONT_SIZE} onClick={increase}>
        A+
      </ToolButton>
    </>
  );
}

function PageControls({ tab }: { tab: Tab }) {
  const loadTablePage = useTabStore((state) => state.loadTablePage);
  return (
    <>
      <Separator />
      <ToolButton title="Previous page" disabled={!hasPreviousPage(tab.page)} onClick={() => void loadTablePage(tab.id, tab.page - 1)}>
        <ChevronLeft className="h-3.5 w-3.5" />
      </ToolButton>
      <span data-page-number className="w-6 text-center text-xs text-zinc-400">
        {tab.page + 1}
      </span>
      <ToolButton title="Next page" disabled={!tab.result || !hasNextPage(tab.result)} onClick={() => void loadTablePage(tab.id, tab.page + 1)}>
        <ChevronRight className="h-3.5 w-3.5" />
      </ToolButton>
    </>
  );
}

function TabFilterBar({ tab }: { tab: Tab }) {
  const store = useTabStore();
  const columns = tab.result?.columns ?? [];
  if (tab.mode !== "table" || !tab.filterBarOpen || columns.length === 0) return null;
  return (
    <FilterBar
      columns={columns}
      rows={tab.filterRows ?? []}
      onChange={(rows) => store.setTabFilterRows(tab.id, rows)}
      onApply={(conditions) => void store.applyTabFilters(tab.id, conditions)}
      onClear={() => void store.applyTabFilters(tab.id, [])}
    />
  );
}
