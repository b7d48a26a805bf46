// The update offer at start: the check, the download with its progress, and
// the restart, asked first when tabs hold pending changes.
import { RefreshCw } from "lucide-react";
import { releaseLine } from "./updateModel";
import { useUpdateOffer } from "./useUpdateOffer";

// Offers a newer version found at start; Escape and a click beside the
// dialog dismiss an offer that is not mandatory.
export function UpdateModal() {
  const { checking, update, dismissible, downloading, progress, error, dismiss, apply } = useUpdateOffer();
  if (checking || !update) return null;
  return (
    <div
      className="animate-fade-in fixed inset-0 z-[1000] flex items-center justify-center bg-black/60 backdrop-blur-sm"
      onMouseDown={(event) => {
        if (dismissible && event.target === event.currentTarget) dismiss();
      }}
    >
      <div
        role="dialog"
        aria-label="Nova atualização disponível"
        className="animate-scale-in w-[440px] max-w-[95vw] rounded-lg border border-[var(--t-border)] bg-[var(--t-bg-deep)] p-5 shadow-2xl"
      >
        <div className="flex items-start gap-3">
          <RefreshCw className="mt-0.5 h-5 w-5 shrink-0 text-[var(--t-accent)]" />
          <div className="min-w-0 flex-1">
            <h2 className="text-sm font-semibold text-zinc-100">Nova atualização disponível</h2>
            <p data-update-release className="mt-0.5 text-xs text-zinc-400">
              {releaseLine(update.version, update.date)}
            </p>
          </div>
          {update.mandatory && (
            <span className="rounded bg-red-500/15 px-2 py-0.5 text-[11px] font-medium text-red-400">Obrigatória</span>
          )}
        </div>
        {update.body && (
          <div
            data-update-notes
            className="mt-4 max-h-48 overflow-auto whitespace-pre-wrap rounded border border-[var(--t-border-subtle)] p-3 text-xs text-zinc-300"
          >
            {update.body}
          </div>
        )}
        {downloading && (
          <div className="mt-4" data-update-progress>
            <div className="mb-1 flex justify-between text-xs text-zinc-400">
              <span>Baixando...</span>
              <span>{progress}%</span>
            </div>
            <div className="h-1 overflow-hidden rounded bg-[var(--t-border-subtle)]">
              <div
                className="h-full bg-[var(--t-accent)] transition-[width] duration-300"
                style={{ width: `${Math.min(progress, 100)}%` }}
              />
            </div>
          </div>
        )}
        {error && (
          <p data-update-error className="mt-3 text-xs text-red-400">
            {error}
          </p>
        )}
        <div className="mt-5 flex justify-end gap-2">
          {!update.mandatory && (
            <button
              type="button"
              disabled={downloading}
              onClick={dismiss}
              className="rounded px-3 py-1.5 text-xs text-zinc-300 hover:bg-[var(--t-surface-hover)] disabled:opacity-50"
            >
              Agora não
            </button>
          )}
          <button
            type="button"
            disabled={downloading}
            onClick={() => void apply()}
            className="rounded bg-[var(--t-accent)] px-3 py-1.5 text-xs font-medium text-white hover:opacity-90 disabled:opacity-50"
          >
            {downloading ? "Baixando..." : "Atualizar agora"}
          </button>
        </div>
      </div>
    </div>
  );
}
