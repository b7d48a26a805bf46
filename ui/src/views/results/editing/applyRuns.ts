// Which tabs have an Apply running. An Apply outlives the grid that started
// it (a switch of tabs or a load replaces the grid), so this is kept beside
// the grids: a new grid of the tab shows the run and cannot start a second
// one, which would send the same insert rows again.
import { useSyncExternalStore } from "react";

const running = new Set<string>();
const listeners = new Set<() => void>();

const notify = () => listeners.forEach((listener) => listener());

// False when the tab already has a run.
export function startApplyRun(tabId: string): boolean {
  if (running.has(tabId)) return false;
  running.add(tabId);
  notify();
  return true;
}

export function endApplyRun(tabId: string) {
  if (running.delete(tabId)) notify();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const useApplyRunning = (tabId: string) => useSyncExternalStore(subscribe, () => running.has(tabId));
