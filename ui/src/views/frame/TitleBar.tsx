// The frameless window's title bar: its drag region, the window buttons and
// the question before a close that would lose pending changes.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { Copy, Database, Minus, Square, X } from "lucide-react";
import { getCurrentWindow, type ShellWindow } from "../../lib/bridge/shell";
import { useTabStore } from "../../stores/tabStore";
import { pendingChangeCount } from "../tabs/closingTabs";
import { CloseQuestion } from "./CloseQuestion";
import { ThemePicker } from "./ThemePicker";

// Window calls are fire and forget; a failed one is not reported.
const ignore = (call: Promise<unknown>) => void call.catch(() => undefined);

function useMaximized(shellWindow: ShellWindow | null): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    if (!shellWindow) return;
    let alive = true;
    // A failed question leaves the last known state.
    const ask = () =>
      shellWindow
        .isMaximized()
        .then((answer) => alive && setMaximized(answer))
        .catch(() => undefined);
    ask();
    let unsubscribe: (() => void) | null = null;
    shellWindow
      .onResized(ask)
      .then((stop) => (alive ? (unsubscribe = stop) : stop()))
      .catch(() => undefined);
    return () => {
      alive = false;
      unsubscribe?.();
    };
  }, [shellWindow]);
  return maximized;
}

// Every way the window closes asks first when tabs hold pending changes:
// its own Close button, and the window manager's close, which the shell
// hands to the page while the page listens for it. A close that comes while
// the question is open closes the window: the user means it, and the
// question says so.
function useClosing(shellWindow: ShellWindow) {
  const [asking, setAsking] = useState<number | null>(null);
  const open = useRef(false);
  const requestClose = useCallback(() => {
    const count = pendingChangeCount(useTabStore.getState().tabs);
    if (open.current || count === 0) {
      ignore(shellWindow.close());
      return;
    }
    open.current = true;
    setAsking(count);
  }, [shellWindow]);
  const answer = useCallback(
    (discard: boolean) => {
      open.current = false;
      setAsking(null);
      if (discard) ignore(shellWindow.close());
    },
    [shellWindow],
  );
  return { asking, requestClose, answer };
}

function useCloseRequests(shellWindow: ShellWindow, requestClose: () => void) {
  useEffect(() => {
    let alive = true;
    let unsubscribe: (() => void) | null = null;
    shellWindow
      .onCloseRequested(requestClose)
      .then((stop) => (alive ? (unsubscribe = stop) : stop()))
      .catch(() => undefined);
    return () => {
      alive = false;
      unsubscribe?.();
    };
  }, [shellWindow, requestClose]);
}

function WindowButton({ title, onClick, danger, children }: { title: string; onClick: () => void; danger?: boolean; children: ReactNode }) {
  const hover = danger ? "hover:bg-[#ef4444] hover:text-white" : "hover:bg-[var(--t-surface-hover)] hover:text-zinc-100";
  return (
    <button type="button" title={title} onClick={onClick} className={`flex h-8 w-11 items-center justify-center text-zinc-400 ${hover}`}>
      {children}
    </button>
  );
}

function WindowButtons({ shellWindow }: { shellWindow: ShellWindow }) {
  const maximized = useMaximized(shellWindow);
  const { asking, requestClose, answer } = useClosing(shellWindow);
  useCloseRequests(shellWindow, requestClose);
  return (
    <div className="flex h-8 shrink-0">
      <WindowButton title="Minimize" onClick={() => ignore(shellWindow.minimize())}>
        <Minus className="h-3.5 w-3.5" />
      </WindowButton>
      <WindowButton title={maximized ? "Restore" : "Maximize"} onClick={() => ignore(shellWindow.toggleMaximize())}>
        {maximized ? <Copy className="h-3 w-3 -scale-x-100" /> : <Square className="h-3 w-3" />}
      </WindowButton>
      <WindowButton title="Close" danger onClick={requestClose}>
        <X className="h-4 w-4" />
      </WindowButton>
      {asking !== null && <CloseQuestion count={asking} onAnswer={answer} />}
    </div>
  );
}

export function TitleBar() {
  // Taken once: outside the shell there is none and no window buttons show.
  const [shellWindow] = useState(getCurrentWindow);
  return (
    <header className="relative z-[60] flex h-8 shrink-0 items-center border-b border-[var(--t-border-subtle)] bg-[var(--t-bg-deep)] pl-3">
      <div className="flex h-5 w-5 items-center justify-center rounded bg-[var(--t-accent)]/15 text-[var(--t-accent)]">
        <Database className="h-3 w-3" />
      </div>
      <span className="ml-2 text-xs font-medium text-zinc-300">Ostrel Database Management</span>
      <span className="ml-2 rounded border border-[var(--t-accent)]/40 px-1 text-[9px] font-semibold leading-4 tracking-wider text-[var(--t-accent)]">
        BETA
      </span>
      <div className="mx-3 h-4 w-px bg-[var(--t-border)]" />
      <ThemePicker />
      <div data-ostrel-drag-region="" className="h-full flex-1" />
      {shellWindow && <WindowButtons shellWindow={shellWindow} />}
    </header>
  );
}
