// The status bar: the open connections, the focused one's address, and the
// active result's rows and time.
import { Database, Table2, WifiOff } from "lucide-react";
import { connectionAddress } from "../../lib/connections/connectionAddress";
import { useUnanswered } from "../../stores/connectionHealthStore";
import { useConnectionStore } from "../../stores/connectionStore";
import { standingResult, useTabStore } from "../../stores/tabStore";
import { notAnsweringText } from "../common/ConnectionStateDot";
import { connectionCountText, isSlowResult, resultTimeMs, rowCountText } from "./statusText";

// Drawn faint: it parts the texts and is not read.
const Separator = () => <span className="opacity-40">|</span>;

function useActiveTab() {
  return useTabStore((state) => state.tabs.find((tab) => tab.id === state.activeTabId));
}

// The connection the bar speaks of: the active tab's while it is open, else
// the one open connection.
function useNamedConnection(): string | undefined {
  const tab = useActiveTab();
  return useConnectionStore((state) => {
    if (tab && state.activeConfigs[tab.connectionId]) return tab.connectionId;
    return state.activeIds.length === 1 ? state.activeIds[0] : undefined;
  });
}

// Its dot pulses while its server answers, and turns red, saying why, as the
// connection list's and the tree's do, once it does not.
function StateDot({ unanswered, slow }: { unanswered: string | undefined; slow: boolean }) {
  if (unanswered === undefined) {
    return <span data-connection-state="answering" className={`h-1.5 w-1.5 rounded-full bg-[var(--t-on-accent)] ${slow ? "status-dot-fast" : "status-dot-slow"}`} />;
  }
  const text = notAnsweringText(unanswered);
  return <span data-connection-state="unanswered" title={text} aria-label={text} className="h-1.5 w-1.5 rounded-full bg-[var(--c-danger)]" />;
}

function ConnectedLeft({ openCount, slow }: { openCount: number; slow: boolean }) {
  const tab = useActiveTab();
  const config = useConnectionStore((state) => (tab ? state.activeConfigs[tab.connectionId] : undefined));
  const unanswered = useUnanswered(useNamedConnection());
  return (
    <>
      <StateDot unanswered={unanswered} slow={slow} />
      <span data-connection-count>{connectionCountText(openCount, unanswered === undefined)}</span>
      {config && (
        <>
          <Separator />
          <Database className="h-3 w-3" />
          <span className="font-medium">{config.name}</span>
          <span className="truncate">{connectionAddress(config)}</span>
          {openCount > 1 && unanswered !== undefined && <span>Not answering</span>}
        </>
      )}
      {tab?.mode === "table" && tab.tableName && (
        <>
          <Separator />
          <Table2 className="h-3 w-3" />
          <span>{tab.tableName}</span>
        </>
      )}
    </>
  );
}

function ResultSummary({ connected }: { connected: boolean }) {
  const tab = useActiveTab();
  const result = tab && standingResult(tab);
  if (!result) return null;
  const timeMs = resultTimeMs(tab);
  return (
    <span data-result-summary>
      {rowCountText(result.rows.length)}
      {timeMs > 0 && (
        <span className={isSlowResult(timeMs) ? (connected ? "font-semibold" : "text-zinc-200") : undefined}>
          {" "}
          · {timeMs}ms
        </span>
      )}
    </span>
  );
}

export function StatusBar() {
  const openCount = useConnectionStore((state) => state.activeIds.length);
  const slow = useTabStore((state) => isSlowResult(resultTimeMs(state.tabs.find((tab) => tab.id === state.activeTabId))));
  const connected = openCount > 0;
  // Every text of the bar is drawn in the one colour that reads on its
  // background in each theme, at full strength: a dimmed white or grey fell
  // below a readable contrast on the lighter accents.
  const look = connected
    ? "bg-[var(--t-accent)] text-[var(--t-on-accent)]"
    : "bg-[var(--t-bg-deep)] text-[var(--t-status-idle)] border-t border-[var(--t-border-subtle)]";
  return (
    <footer className={`flex h-6 shrink-0 items-center justify-between px-3 text-[11px] ${look}`} data-testid="status-bar">
      <div className="flex min-w-0 items-center gap-2 truncate">
        {connected ? (
          <ConnectedLeft openCount={openCount} slow={slow} />
        ) : (
          <>
            <WifiOff className="h-3 w-3" />
            <span>Disconnected</span>
          </>
        )}
      </div>
      <div className="flex shrink-0 items-center gap-3">
        <ResultSummary connected={connected} />
        <span className="font-semibold tracking-widest">OSTREL</span>
      </div>
    </footer>
  );
}
