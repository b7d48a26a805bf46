import { useEffect, type ReactNode } from "react";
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
}

// A centred modal over a dimmed page. Escape and a press on the backdrop close
// it while it is dismissible.
export function Dialog({ title, onClose, children, footer, widthPx = 480, dismissible = true }: DialogProps) {
  useEffect(() => {
    if (!dismissible) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [dismissible, onClose]);

  return createPortal(
    <div
      className="animate-fade-in fixed inset-0 z-[900] flex items-center justify-center bg-black/60"
      onMouseDown={(event) => {
        if (dismissible && event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label={title}
        className="animate-scale-in flex max-h-[90vh] flex-col rounded-lg border border-[var(--t-border)] bg-[var(--t-bg-deep)] shadow-2xl"
        style={{ width: widthPx, maxWidth: "95vw" }}
      >
        <div className="flex h-11 shrink-0 items-center justify-between border-b border-[var(--t-border-subtle)] px-4">
          <h2 className="text-sm font-semibold text-zinc-100">{title}</h2>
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
        <div className="min-h-0 flex-1 overflow-auto p-4">{children}</div>
        {footer && <div className="flex shrink-0 justify-end gap-2 border-t border-[var(--t-border-subtle)] px-4 py-3">{footer}</div>}
      </div>
    </div>,
    document.body,
  );
}
