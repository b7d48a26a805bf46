// Marks for the start-up benchmark. Its script, injected by the core only
// while the benchmark asks for it, defines the timeline before the page's
// first line runs; in a normal run there is none and a mark is one check.
interface StartupTimeline {
  mark(what: string, detail?: string): void;
}

const timeline = (globalThis as { __ostrelTimeline?: StartupTimeline }).__ostrelTimeline;

export function startupMark(what: string, detail?: string): void {
  timeline?.mark(what, detail);
}

export const timingStartup = timeline !== undefined;
