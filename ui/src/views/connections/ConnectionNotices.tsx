// The notices above the connection list, apart from its rows so they are
// drawn whatever the list holds.
import { TriangleAlert, X, XCircle } from "lucide-react";
import { useConnectionStore } from "../../stores/connectionStore";

// What the list tells the user beyond its rows: a failed connect's text and
// credentials that the system keyring did not take.
export function ConnectionNotices() {
  const error = useConnectionStore((state) => state.error);
  const secretsWarning = useConnectionStore((state) => state.secretsWarning);
  const clearError = useConnectionStore((state) => state.clearError);
  return (
    <>
      {secretsWarning && (
        <div role="status" data-testid="secrets-warning" className="mx-2 mt-2 flex gap-2 rounded-md border border-[var(--c-warning)]/30 bg-[var(--c-warning)]/10 p-2 text-[11px] text-[var(--c-warning)]">
          <TriangleAlert className="mt-px h-3.5 w-3.5 shrink-0" />
          <span>{secretsWarning}</span>
        </div>
      )}
      {error && (
        <div role="alert" data-testid="connect-error" className="mx-2 mt-2 flex gap-2 rounded-md border border-[var(--c-danger)]/30 bg-[var(--c-danger)]/10 p-2 text-[11px] text-[var(--c-danger)]">
          <XCircle className="mt-px h-3.5 w-3.5 shrink-0" />
          <div className="min-w-0 flex-1">
            <div className="font-semibold">Connection failed</div>
            <div className="font-mono whitespace-pre-wrap select-text [overflow-wrap:anywhere]">{error}</div>
          </div>
          <button type="button" title="Dismiss" aria-label="Dismiss" onClick={clearError} className="h-fit rounded p-0.5 hover:bg-[var(--c-danger)]/20">
            <X className="h-3 w-3" />
          </button>
        </div>
      )}
    </>
  );
}
