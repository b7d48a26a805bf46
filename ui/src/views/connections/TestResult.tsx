// The connection test's outcome under the form.
import { CircleCheck, CircleX } from "lucide-react";
import { useEffect, useRef } from "react";

export type TestOutcome = { ok: boolean; message: string };

// Each new result is brought into sight: below a long form it would open
// unseen.
export function TestResult({ outcome }: { outcome: TestOutcome }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // Not every page engine the views run in can scroll (the test DOM cannot).
    box.current?.scrollIntoView?.({ block: "nearest" });
  }, [outcome]);
  const Icon = outcome.ok ? CircleCheck : CircleX;
  const look = outcome.ok
    ? "border-[var(--c-success)]/30 bg-[var(--c-success)]/10 text-[var(--c-success)]"
    : "border-[var(--c-danger)]/30 bg-[var(--c-danger)]/10 text-[var(--c-danger)]";
  return (
    <div ref={box} role="status" data-testid="test-result" data-ok={outcome.ok} className={`flex gap-2 rounded-md border p-2.5 ${look}`}>
      <Icon className="mt-px h-4 w-4 shrink-0" />
      <span className="min-w-0 font-mono text-[11px] whitespace-pre-wrap select-text [overflow-wrap:anywhere]">{outcome.message}</span>
    </div>
  );
}
