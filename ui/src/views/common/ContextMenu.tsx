// The one context menu of the page, placed so it stays on screen and closed
// by a press outside it or by Escape.
import { useEffect, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { fixedMenuPosition, MENU_WIDTH_PX, menuPosition, type MenuPlacement } from "./menuPlacement";

interface ContextMenuEntry {
  label: string;
  onSelect: () => void;
  icon?: ReactNode;
  danger?: boolean;
  disabled?: boolean;
  // A key's name shown at the right, for the user's information.
  shortcut?: string;
  separator?: false;
}

interface ContextMenuSeparator {
  separator: true;
}

export type ContextMenuItem = ContextMenuEntry | ContextMenuSeparator;

interface ContextMenuProps {
  items: ContextMenuItem[];
  x: number;
  y: number;
  onClose: () => void;
  placement?: MenuPlacement;
  // A menu that flips by its own fixed size instead of its row count.
  size?: { width: number; height: number };
  // The translucent panel look of the grid's menus.
  glass?: boolean;
}

// Closes on a press outside it or on Escape; the listeners live only while
// the menu is shown. A right click elsewhere starts with a press, so opening
// another menu closes this one.
function useDismiss(menuRef: React.RefObject<HTMLDivElement | null>, onClose: () => void) {
  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (menuRef.current && !menuRef.current.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("mousedown", onPress);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPress);
      document.removeEventListener("keydown", onKey);
    };
  }, [menuRef, onClose]);
}

function MenuEntry({ entry, onClose }: { entry: ContextMenuEntry; onClose: () => void }) {
  const tone = entry.danger ? "text-red-400 hover:bg-red-500/10" : "text-zinc-200 hover:bg-[var(--t-surface-hover)]";
  return (
    <button
      type="button"
      role="menuitem"
      disabled={entry.disabled}
      className={`flex h-7 w-full items-center gap-2 rounded px-2 text-left text-xs ${tone} disabled:pointer-events-none disabled:opacity-40`}
      onClick={() => {
        entry.onSelect();
        onClose();
      }}
    >
      {entry.icon && <span className="flex h-3.5 w-3.5 shrink-0 items-center justify-center">{entry.icon}</span>}
      <span className="truncate">{entry.label}</span>
      {entry.shortcut && <span className="ml-auto text-[10px] text-zinc-500">{entry.shortcut}</span>}
    </button>
  );
}

const PLAIN_PANEL = "rounded-md border border-[var(--t-border)] bg-[#141414] shadow-2xl";
const GLASS_PANEL = "glass-panel rounded-md";

export function ContextMenu({ items, x, y, onClose, placement = "flip", size, glass = false }: ContextMenuProps) {
  const menuRef = useRef<HTMLDivElement>(null);
  useDismiss(menuRef, onClose);
  const viewport = { width: window.innerWidth, height: window.innerHeight };
  const { left, top } = size ? fixedMenuPosition(x, y, size, viewport) : menuPosition(x, y, items.length, viewport, placement);

  return createPortal(
    <div
      ref={menuRef}
      role="menu"
      className={`animate-context-menu fixed z-[1000] p-1 ${glass ? GLASS_PANEL : PLAIN_PANEL}`}
      style={{ left, top, width: size ? size.width : MENU_WIDTH_PX }}
      onContextMenu={(event) => event.preventDefault()}
    >
      {items.map((item, index) =>
        item.separator ? (
          <div key={`sep-${index}`} role="separator" className="mx-1 my-[3px] h-px bg-[var(--t-border)]" />
        ) : (
          <MenuEntry key={`${item.label}-${index}`} entry={item} onClose={onClose} />
        ),
      )}
    </div>,
    document.body,
  );
}
