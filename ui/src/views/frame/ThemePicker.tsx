// The title bar's theme button and its list of palettes.
import { useEffect, useRef, useState } from "react";
import { Check, Palette } from "lucide-react";
import { THEMES, useThemeStore, type ThemeEntry } from "../../stores/themeStore";

function ThemeOption({ entry, current, onChoose }: { entry: ThemeEntry; current: boolean; onChoose: () => void }) {
  return (
    <button
      type="button"
      onClick={onChoose}
      className={`flex items-center gap-2 rounded px-2 py-1.5 text-left text-xs text-zinc-300 hover:bg-[var(--t-surface-hover)] ${
        current ? "bg-[var(--t-surface-hover)] text-zinc-100" : ""
      }`}
    >
      <span
        className="h-3 w-3 shrink-0 rounded-full"
        style={{
          background: entry.swatch,
          boxShadow: current ? `0 0 0 2px var(--t-bg-deep), 0 0 0 4px ${entry.swatch}` : undefined,
        }}
      />
      <span className="flex-1">{entry.label}</span>
      {current && <Check className="h-3 w-3 text-zinc-300" />}
    </button>
  );
}

// Closes on a press outside the button and the popover, or on a choice.
export function ThemePicker() {
  const theme = useThemeStore((state) => state.theme);
  const setTheme = useThemeStore((state) => state.setTheme);
  const [open, setOpen] = useState(false);
  const rootRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (event: MouseEvent) => {
      if (rootRef.current && !rootRef.current.contains(event.target as Node)) setOpen(false);
    };
    // Escape closes it as it closes the page's menus.
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  return (
    <div ref={rootRef} className="relative">
      <button
        type="button"
        title="Theme"
        onClick={() => setOpen((wasOpen) => !wasOpen)}
        className="flex h-6 w-6 items-center justify-center rounded text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-100"
      >
        <Palette className="h-3.5 w-3.5" />
      </button>
      {open && (
        <div className="animate-scale-in absolute left-0 top-7 z-[950] w-56 rounded-md border border-[var(--t-border)] bg-[var(--t-bg-deep)] p-2 shadow-2xl">
          <div className="px-1 pb-1.5 text-[10px] font-semibold uppercase tracking-wider text-zinc-500">Theme</div>
          <div className="grid grid-cols-2 gap-1">
            {THEMES.map((entry) => (
              <ThemeOption
                key={entry.id}
                entry={entry}
                current={entry.id === theme}
                onChoose={() => {
                  setTheme(entry.id);
                  setOpen(false);
                }}
              />
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
