// The query tab's strip: run or stop, save under a name, the database the
// tab runs in, and the results fold.
import { useRef, useState } from "react";
import { Check, Database, PanelBottomClose, PanelBottomOpen, Play, Save, Square } from "lucide-react";
import { useConnectionStore } from "../../stores/connectionStore";
import { useLayoutStore } from "../../stores/layoutStore";
import { useSavedQueryStore } from "../../stores/savedQueryStore";
import { useSchemaStore } from "../../stores/schemaStore";
import { type Tab, useTabStore } from "../../stores/tabStore";
import { isBlank, isChanged, linkedQuery } from "./savedQueryLinks";
import { useConfirmation } from "./useConfirmation";

const BLUR_CLOSE_MS = 150;
const BUTTON =
  "flex h-6 items-center gap-1 rounded px-2 text-xs text-zinc-300 hover:bg-[var(--t-surface-hover)] hover:text-zinc-100 disabled:pointer-events-none disabled:opacity-40";

function useActiveTab(): Tab | undefined {
  return useTabStore((state) => state.tabs.find((tab) => tab.id === state.activeTabId));
}

function RunButton({ tab }: { tab: Tab | undefined }) {
  const { executeQuery, cancelQuery } = useTabStore.getState();
  if (tab?.isExecuting) {
    return (
      <button type="button" title="Cancelar query (Esc)" onClick={() => cancelQuery(tab.id)} className={`${BUTTON} text-red-300`}>
        <Square className="h-3 w-3 fill-current" />
        Cancelar
      </button>
    );
  }
  const disabled = !tab || isBlank(tab.query) || !tab.connectionId;
  return (
    <button type="button" disabled={disabled} onClick={() => tab && void executeQuery(tab.id)} className={`${BUTTON} text-emerald-300`}>
      <Play className="h-3 w-3 fill-current" />
      Run
    </button>
  );
}

function NamingField(props: { name: string; onName: (name: string) => void; onSave: () => void; onClose: () => void }) {
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  return (
    <span className="flex items-center gap-1">
      <input
        ref={(input) => {
          if (input && document.activeElement !== input) {
            input.focus();
            input.select();
          }
        }}
        value={props.name}
        placeholder="Query name..."
        aria-label="Query name"
        onChange={(event) => props.onName(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") props.onSave();
          else if (event.key === "Escape") props.onClose();
        }}
        onBlur={() => {
          closeTimer.current = setTimeout(props.onClose, BLUR_CLOSE_MS);
        }}
        className="h-6 w-40 rounded border border-[var(--t-border)] bg-[var(--t-bg)] px-2 text-xs text-zinc-200 placeholder:text-zinc-600"
      />
      <button
        type="button"
        disabled={isBlank(props.name)}
        onMouseDown={(event) => event.preventDefault()}
        onClick={props.onSave}
        className={BUTTON}
      >
        <Check className="h-3 w-3" />
        Save
      </button>
    </span>
  );
}

function SaveControls({ tab }: { tab: Tab | undefined }) {
  const saved = useSavedQueryStore((state) => state.saved);
  const activeConfigs = useConnectionStore((state) => state.activeConfigs);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState("");
  const [confirmation, confirm] = useConfirmation();
  const linked = linkedQuery(saved, tab);
  const changed = isChanged(linked, tab);

  const openNaming = () => {
    if (!tab || isBlank(tab.query)) return;
    setName(tab.title);
    setNaming(true);
  };
  const closeNaming = () => {
    setNaming(false);
    setName("");
  };
  const save = () => {
    if (!tab || isBlank(name)) return;
    const id = useSavedQueryStore.getState().addQuery({
      name: name.trim(),
      query: tab.query,
      connectionId: tab.connectionId,
      database: tab.database,
      driver: activeConfigs[tab.connectionId]?.driver ?? "mysql",
    });
    useTabStore.getState().setTabSavedQueryId(tab.id, id);
    closeNaming();
    confirm("Saved!");
  };
  const update = () => {
    if (!tab || !linked) return;
    useSavedQueryStore.getState().updateQuery(linked.id, tab.query);
    confirm("Updated!");
  };

  if (naming) return <NamingField name={name} onName={setName} onSave={save} onClose={closeNaming} />;
  if (confirmation !== null) {
    return (
      <span className="flex items-center gap-1 text-xs text-emerald-300">
        <Check className="h-3 w-3" />
        {confirmation}
      </span>
    );
  }
  if (linked && changed) {
    return (
      <span className="flex items-center gap-1">
        <button type="button" title={`Update "${linked.name}"`} onClick={update} className={BUTTON}>
          <Save className="h-3 w-3" />
          Update
        </button>
        <button type="button" title="Save as new query" onClick={openNaming} className={BUTTON}>
          Save as
        </button>
      </span>
    );
  }
  return (
    <button type="button" title="Save query" disabled={!tab || isBlank(tab.query)} onClick={openNaming} className={BUTTON}>
      <Save className="h-3 w-3" />
      Save
    </button>
  );
}

function DatabaseChoice({ tab }: { tab: Tab | undefined }) {
  const nodes = useSchemaStore((state) => (tab ? state.schemas.get(tab.connectionId)?.nodes : undefined));
  const names = (nodes ?? []).map((node) => node.name);
  if (!tab || names.length === 0) return null;
  // A database the tree does not list is still the one the tab runs in: it is
  // shown as it is rather than as "-- database --".
  const unlisted = tab.database && !names.includes(tab.database) ? tab.database : null;
  return (
    <span className="flex items-center gap-1 text-xs text-zinc-400">
      <Database className="h-3 w-3" />
      <select
        aria-label="Database"
        value={tab.database ?? ""}
        onChange={(event) => useTabStore.getState().setTabDatabase(tab.id, event.target.value)}
        className="h-6 max-w-48 rounded border border-[var(--t-border)] bg-[var(--t-bg)] px-1 text-xs text-zinc-200"
      >
        <option value="">-- database --</option>
        {unlisted !== null && <option value={unlisted}>{unlisted}</option>}
        {names.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
    </span>
  );
}

function Names({ tab }: { tab: Tab | undefined }) {
  const saved = useSavedQueryStore((state) => state.saved);
  const connection = useConnectionStore((state) => (tab ? state.activeConfigs[tab.connectionId] : undefined));
  const linked = linkedQuery(saved, tab);
  return (
    <span className="ml-auto flex min-w-0 items-center gap-2 text-xs text-zinc-500">
      {linked && (
        <span title={linked.name} className="truncate text-zinc-300" data-testid="linked-query-name">
          {linked.name}
          {isChanged(linked, tab) && "*"}
        </span>
      )}
      {connection && <span className="truncate">{connection.name}</span>}
    </span>
  );
}

function ResultsToggle() {
  const collapsed = useLayoutStore((state) => state.resultsCollapsed);
  const toggle = useLayoutStore((state) => state.toggleResultsCollapsed);
  const Icon = collapsed ? PanelBottomOpen : PanelBottomClose;
  return (
    <button type="button" title={collapsed ? "Show results panel" : "Hide results panel"} onClick={toggle} className={BUTTON}>
      <Icon className="h-3.5 w-3.5" />
    </button>
  );
}

export function QueryToolbar() {
  const tab = useActiveTab();
  return (
    <div className="flex h-9 shrink-0 items-center gap-2 border-b border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)] px-2">
      <RunButton tab={tab} />
      <span className="text-[10px] text-zinc-600">{tab?.isExecuting ? "Esc" : "Ctrl+Enter"}</span>
      <SaveControls tab={tab} />
      <DatabaseChoice tab={tab} />
      <Names tab={tab} />
      <ResultsToggle />
    </div>
  );
}
