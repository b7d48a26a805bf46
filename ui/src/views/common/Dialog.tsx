// The modal every dialog of the page is built on, so each closes, dims and
// takes its keys the same way.
import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { X } from "lucide-react";

interface DialogProps {
  title: string;
  onClose: () => void;
  children: ReactNode;
  footer?: ReactNode;
  widthPx?: number;
  // False while the dialog must stay open (a statement running, say).
  dismissible?: boolean;
  // Which of the two ways to close it a dialog offers besides its own buttons.
  closeOnEscape?: boolean;
  closeOnBackdrop?: boolean;
  // Under the title, and at the header's right before the close button.
  subtitle?: ReactNode;
  headerExtra?: ReactNode;
  // An icon before the title, and the title's colour where it is not the plain one.
  titleIcon?: ReactNode;
  titleClassName?: string;
  // Keys pressed anywhere inside the panel.
  onPanelKeyDown?: (event: ReactKeyboardEvent<HTMLDivElement>) => void;
  // The panel takes the focus when it opens, so its keys reach it before
  // any field of its own is focused.
  focusOnOpen?: boolean;
  // Replaces the padded, scrolling body for dialogs that lay out their own.
  bodyClassName?: string;
  // The translucent panel look of the table dialogs.
  glass?: boolean;
}

// A centred modal over a dimmed page. Escape and a press on the backdrop close
// it while it is dismissible, unless the dialog turns either off.
export function Dialog({
  title,
  onClose,
  children,
  footer,
  widthPx = 480,
  dismissible = true,
  closeOnEscape = true,
  closeOnBackdrop = true,
  subtitle,
  headerExtra,
  titleIcon,
  titleClassName = "text-zinc-100",
  onPanelKeyDown,
  focusOnOpen = false,
  bodyClassName = "min-h-0 flex-1 overflow-auto p-4",
  glass = false,
}: DialogProps) {
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (focusOnOpen) panel.current?.focus();
  }, [focusOnOpen]);

  useEffect(() => {
    if (!dismissible || !closeOnEscape) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [dismissible, closeOnEscape, onClose]);

  return createPortal(
    <div
      className="animate-fade-in fixed inset-0 z-[900] flex items-center justify-center bg-black/60"
      onMouseDown={(event) => {
        if (dismissible && closeOnBackdrop && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        role="dialog"
        aria-label={title}
        tabIndex={focusOnOpen ? -1 : undefined}
        className={`animate-scale-in flex max-h-[90vh] flex-col rounded-lg outline-none ${glass ? "glass-panel" : "border border-[var(--t-border)] bg-[var(--t-bg-deep)] shadow-2xl"}`}
        style={{ width: widthPx, maxWidth: "95vw" }}
        onKeyDown={onPanelKeyDown}
      >
        <div className={`flex shrink-0 items-center justify-between gap-3 border-b border-[var(--t-border-subtle)] px-4 ${subtitle === undefined ? "h-11" : "py-2"}`}>
          <div className="min-w-0">
            <h2 className={`flex items-center gap-1.5 text-sm font-semibold ${titleClassName}`}>
              {titleIcon}
              {title}
            </h2>
            {subtitle !== undefined && <div className="truncate text-[11px] text-zinc-500">{subtitle}</div>}
          </div>
          <div className="flex-1" />
          {headerExtra}
          <button
            type="button"
            title="Close"
            disabled={!dismissible}
            onClick={onClose}
            className="rounded p-1 text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200"
          >
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className={bodyClassName}>{children}</div>
        {footer && <div className="flex shrink-0 justify-end gap-2 border-t border-[var(--t-border-subtle)] px-4 py-3">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
