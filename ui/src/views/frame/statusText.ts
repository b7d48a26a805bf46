// The status bar's texts and when a result counts as slow, apart from the bar
// so they are tested alone.
import { standingResult, type Tab } from "../../stores/tabStore";

const SLOW_RESULT_MS = 500;

// With one connection open, whether its server answers.
export function connectionCountText(openCount: number, answering = true): string {
  if (openCount === 1) return answering ? "Connected" : "Not answering";
  return `${openCount} connections`;
}

// The time of the active tab's result that stands; 0 when there is none.
export function resultTimeMs(tab: Tab | undefined): number {
  return (tab && standingResult(tab))?.executionTimeMs ?? 0;
}

export function isSlowResult(timeMs: number): boolean {
  return timeMs > SLOW_RESULT_MS;
}

export function rowCountText(rows: number, locale?: string): string {
  return `${rows.toLocaleString(locale)} rows`;
}
