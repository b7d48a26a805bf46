// The query tab's split between editor and results, and whether the results
// are folded away, kept between runs.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { preferenceOptions } from "./preferenceStorage";

const DEFAULT_EDITOR_HEIGHT_PCT = 45;
const MIN_EDITOR_HEIGHT_PCT = 15;
const MAX_EDITOR_HEIGHT_PCT = 85;

function clampEditorHeightPct(pct: number): number {
  return Math.min(MAX_EDITOR_HEIGHT_PCT, Math.max(MIN_EDITOR_HEIGHT_PCT, pct));
}

interface LayoutData {
  editorHeightPct: number;
  resultsCollapsed: boolean;
}

interface LayoutState extends LayoutData {
  setEditorHeightPct: (pct: number) => void;
  resetEditorHeightPct: () => void;
  setResultsCollapsed: (collapsed: boolean) => void;
  toggleResultsCollapsed: () => void;
}

export const useLayoutStore = create<LayoutState>()(
  persist(
    (set) => ({
      editorHeightPct: DEFAULT_EDITOR_HEIGHT_PCT,
      resultsCollapsed: false,
      setEditorHeightPct: (pct) => set({ editorHeightPct: clampEditorHeightPct(pct) }),
      resetEditorHeightPct: () => set({ editorHeightPct: DEFAULT_EDITOR_HEIGHT_PCT }),
      setResultsCollapsed: (collapsed) => set({ resultsCollapsed: collapsed }),
      toggleResultsCollapsed: () => set((state) => ({ resultsCollapsed: !state.resultsCollapsed })),
    }),
    preferenceOptions<LayoutState, LayoutData>("ostrel-layout", ["editorHeightPct", "resultsCollapsed"]),
  ),
);
