// The chosen colour theme, set on the root element before the first frame.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { preferenceOptions } from "./preferenceStorage";

export interface ThemeEntry {
  id: string;
  label: string;
  swatch: string;
}

export const THEMES: readonly ThemeEntry[] = [
  { id: "dark", label: "Dark", swatch: "#6366f1" },
  { id: "blue", label: "Ocean", swatch: "#3b82f6" },
  { id: "emerald", label: "Forest", swatch: "#10b981" },
  { id: "rose", label: "Rose", swatch: "#f43f5e" },
  { id: "amber", label: "Amber", swatch: "#f59e0b" },
  { id: "midnight", label: "Midnight", swatch: "#a78bfa" },
];

const DEFAULT_THEME = "dark";

// The palettes hang off the root element's attribute; the Dark palette is the
// one without it. Any other text is set as it stands.
function applyTheme(id: string): void {
  const root = document.documentElement;
  if (id === DEFAULT_THEME) root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", id);
}

interface ThemeData {
  theme: string;
}

interface ThemeState extends ThemeData {
  setTheme: (id: string) => void;
}

export const useThemeStore = create<ThemeState>()(
  persist(
    (set) => ({
      theme: DEFAULT_THEME,
      setTheme: (id) => {
        applyTheme(id);
        set({ theme: id });
      },
    }),
    {
      ...preferenceOptions<ThemeState, ThemeData>("ostrel-theme", ["theme"]),
      // Runs synchronously while the store is made, so the saved theme holds
      // before anything is drawn. An unreadable record leaves the root alone.
      onRehydrateStorage: () => (state, error) => {
        if (error || !state || !state.theme) return;
        applyTheme(state.theme);
      },
    },
  ),
);
