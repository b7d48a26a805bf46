// One result of the active tab: the table or the document view, its error and
// notice bars, or the notice of a statement without rows.
import { X } from "lucide-react";
import type { QueryResult } from "../../lib/bridge/types";
import { useConnectionStore } from "../../stores/connectionStore";
import { useFontSizeStore } from "../../stores/fontSizeStore";
import { useTabStore, type Tab } from "../../stores/tabStore";
import { DocumentView } from "../documents/DocumentView";
import { documentAbilities } from "../documents/documentWrites";
import { GridTable } from "./grid/GridTable";
import { useDocumentEditors } from "../documents/useDocumentEditors";
import { runInsertAction, useInsertSignal } from "./editing/useInsertSignal";
import { STALE_HEADING, staleCellText } from "./editing/staleEdits";
import { OffPageEditsBar } from "./editing/OffPageEditsBar";
import { useRowDeletes } from "./deletes/useRowDeletes";
import { isDocumentStore, jsonTextColumns } from "../../lib/drivers";

// A load that failed while the grid stayed for its pending changes.
const reloadFailedText = (error: string) => `The page could not be reloaded: ${error}\nThe changes below are still pending.`;

function LoadErrorBar({ tab }: { tab: Tab }) {
  if (!tab.error) return null;
  return (
    <div data-testid="load-error" className="flex shrink-0 items-start gap-2 border-b border-red-500/30 bg-red-500/10 px-3 py-1.5 text-xs text-red-300">
      <span className="font-semibold">Error:</span>
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{reloadFailedText(tab.error)}</span>
    </div>
  );
}

// An Apply's note though nothing failed: not drawn as an error.
function NoticeBar({ tab }: { tab: Tab }) {
  const setTabApplyNotice = useTabStore((state) => state.setTabApplyNotice);
  if (!tab.applyNotice) return null;
  return (
    <div role="status" data-testid="apply-notice" className="flex shrink-0 items-start gap-2 border-b border-amber-500/30 bg-amber-500/10 px-3 py-1.5 text-xs text-amber-200">
      <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{tab.applyNotice}</span>
      <button type="button" aria-label="Dismiss notice" onClick={() => setTabApplyNotice(tab.id, null)} className="rounded px-1 hover:bg-amber-500/20">
        <X className="h-3.5 w-3.5" />
      </button>
    </div>
  );
}

// Keep: the edit stays, and the next Apply writes it over the newer value
// (which the reload shows). Drop: the edit goes.
function StaleBar({ tab }: { tab: Tab }) {
  const stale = tab.staleEdits ?? [];
  if (stale.length === 0) return null;
  const store = useTabStore.getState();
  const settle = (editKey: string, drop: boolean) => {
    const current = useTabStore.getState().tabs.find((entry) => entry.id === tab.id);
    if (!current) return;
    store.setTabStaleEdits(tab.id, (current.staleEdits ?? []).filter((cell) => cell.editKey !== editKey));
    if (!drop) return;
    const edits = { ...(current.pendingEdits ?? {}) };
    delete edits[editKey];
    store.setTabPendingEdits(tab.id, edits);
  };
  return (
    <div data-testid="stale-edits" className="flex shrink-0 flex-col gap-1 border-b border-amber-500/30 bg-amber-500/10 px-3 py-1.5 text-xs text-amber-200">
      <span>{STALE_HEADING}</span>
      {stale.map((cell) => (
        <div key={cell.editKey} data-stale-cell={cell.editKey} className="flex items-center gap-2">
          <span className="min-w-0 flex-1 break-words">{staleCellText(cell)}</span>
          <button type="button" onClick={() => settle(cell.editKey, false)} className="rounded border border-amber-500/40 px-1.5 hover:bg-amber-500/20">
            Keep mine
          </button>
          <button type="button" onClick={() => settle(cell.editKey, true)} className="rounded border border-amber-500/40 px-1.5 hover:bg-amber-500/20">
            Drop mine
          </button>
        </div>
      ))}
    </div>
  );
}

function ErrorBar({ tab, result }: { tab: Tab; result: QueryResult }) {
  const setTabApplyError = useTabStore((state) => state.setTabApplyError);
  return (
    <>
      <LoadErrorBar tab={tab} />
      <StaleBar tab={tab} />
      <OffPageEditsBar tab={tab} result={result} />
      <NoticeBar tab={tab} />
      {tab.applyError && (
        <div data-testid="apply-error" className="flex shrink-0 items-start gap-2 border-b border-red-500/30 bg-red-500/10 px-3 py-1.5 text-xs text-red-300">
          <span className="font-semibold">Error:</span>
          <span className="min-w-0 flex-1 break-words whitespace-pre-wrap">{tab.applyError}</span>
          <button type="button" aria-label="Dismiss error" onClick={() => setTabApplyError(tab.id, null)} className="rounded px-1 hover:bg-red-500/20">
            <X className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
    </>
  );
}

function Notice({ children }: { children: React.ReactNode }) {
  return <div className="p-4 text-xs text-zinc-400" data-testid="results-notice">{children}</div>;
}

// One result of the active tab: a notice for a statement without rows, else
// the table. A new load replaces the grid, so its view state starts afresh.
export function ResultsGrid({ result }: { result: QueryResult }) {
  const tab = useTabStore((state) => state.tabs.find((entry) => entry.id === state.activeTabId));
  if (!tab) return null;
  return <TabResult key={tab.id} tab={tab} result={result} />;
}

function TabResult({ tab, result }: { tab: Tab; result: QueryResult }) {
  const fontSize = useFontSizeStore((state) => state.fontSize);
  const setTabApplyError = useTabStore((state) => state.setTabApplyError);
  const driver = useConnectionStore((state) => state.activeConfigs[tab.connectionId]?.driver);
  const documentEditors = useDocumentEditors(tab, result);
  const rowDeletes = useRowDeletes(tab, result);
  useInsertSignal(() => runInsertAction(tab, driver, result.columns, documentEditors.openNewDocumentEditor));

  if (result.columns.length === 0 && result.affectedRows > 0) {
    return (
      <Notice>
        Query executed successfully. {result.affectedRows} row(s) affected ({result.executionTimeMs}ms)
      </Notice>
    );
  }
  const pendingInserts = tab.pendingInserts?.length ?? 0;
  const abilities = documentAbilities(tab, isDocumentStore(driver), result);
  // An empty collection in document view keeps the view, whose Insert
  // Document writes its first document.
  const emptyCollection = tab.viewMode === "document" && abilities.canInsert;
  const empty = result.rows.length === 0 && pendingInserts === 0;
  // Columns known without rows are shown as headers above the notice.
  const emptyNotice = <Notice>No results. {result.executionTimeMs}ms</Notice>;
  if (empty && !emptyCollection && (result.columns.length === 0 || tab.viewMode === "document")) {
    return (
      <div className="flex min-h-0 flex-1 flex-col">
        <ErrorBar tab={tab} result={result} />
        {emptyNotice}
        {documentEditors.dialogs}
      </div>
    );
  }
  // Pending inserts without rows do not turn a document view into the table:
  // they show once the user switches views.
  if (tab.viewMode === "document") {
    return (
      <>
        <DocumentView
          key={tab.id}
          result={result}
          filter={tab.filter}
          canEdit={abilities.canEdit}
          canDelete={rowDeletes.enabled}
          canInsert={abilities.canInsert}
          deletingRows={rowDeletes.deleting}
          error={[tab.error ? reloadFailedText(tab.error) : null, tab.applyError].filter(Boolean).join("\n") || null}
          onDismissError={() => setTabApplyError(tab.id, null)}
          onDeleteRow={rowDeletes.actions.deleteRow}
          onEditDocument={documentEditors.openDocumentEditor}
          onInsertDocument={documentEditors.openNewDocumentEditor}
          pendingInserts={pendingInserts}
          jsonColumns={jsonTextColumns(driver, result.columns)}
        />
        {documentEditors.dialogs}
      </>
    );
  }
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <ErrorBar tab={tab} result={result} />
      <GridTable
        result={result}
        tab={tab}
        fontSize={fontSize}
        driver={driver}
        onOpenDocument={documentEditors.openDocumentEditor}
        rowDeletes={rowDeletes}
        notice={empty ? emptyNotice : null}
      />
      {documentEditors.dialogs}
    </div>
  );
}
