import { CircleCheck, CircleX } from "lucide-react";

export type TestOutcome = { ok: boolean; message: string };

export function TestResult({ outcome }: { outcome: TestOutcome }) {
  const Icon = outcome.ok ? CircleCheck : CircleX;
  const look = outcome.ok
    ? "border-[var(--c-success)]/30 bg-[var(--c-success)]/10 text-[var(--c-success)]"
    : "border-[var(--c-danger)]/30 bg-[var(--c-danger)]/10 text-[var(--c-danger)]";
  return (
    <div role="status" data-testid="test-result" data-ok={outcome.ok} className={`flex gap-2 rounded-md border p-2.5 ${look}`}>
      <Icon className="mt-px h-4 w-4 shrink-0" />
      <span className="min-w-0 font-mono text-[11px] whitespace-pre-wrap select-text [overflow-wrap:anywhere]">{outcome.message}</span>
    </div>
  );
}
