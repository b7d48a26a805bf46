// The status bar's texts and when a result counts as slow, apart from the bar
// so they are tested alone.
import type { Tab } from "../../stores/tabStore";

const SLOW_RESULT_MS = 500;

export function connectionCountText(openCount: number): string {
  return openCount === 1 ? "Connected" : `${openCount} connections`;
}

// The time of the active tab's last result; 0 when there is none.
export function resultTimeMs(tab: Tab | undefined): number {
  return tab?.result?.executionTimeMs ?? 0;
}

export function isSlowResult(timeMs: number): boolean {
  return timeMs > SLOW_RESULT_MS;
}

export function rowCountText(rows: number, locale?: string): string {
  return `${rows.toLocaleString(locale)} rows`;
}
