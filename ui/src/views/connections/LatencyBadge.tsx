// A connection's last ping time, coloured by its band.
import { latencyLevel, type LatencyLevel } from "./latency";

const LEVEL_CLASSES: Record<LatencyLevel, string> = {
  good: "text-[var(--c-success)] bg-[var(--c-success)]/10",
  fair: "text-[var(--c-warning)] bg-[var(--c-warning)]/10",
  poor: "text-[var(--c-danger)] bg-[var(--c-danger)]/10",
};

export function LatencyBadge({ ms }: { ms: number }) {
  const level = latencyLevel(ms);
  return (
    <span
      data-latency={level}
      className={`shrink-0 rounded px-1 font-mono text-[10px] leading-4 tabular-nums ${LEVEL_CLASSES[level]}`}
    >
      {ms}ms
    </span>
  );
}
