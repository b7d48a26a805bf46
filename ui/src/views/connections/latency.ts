// Latency of open connections: one sweep of pings every 30 s, each ping
// given up after 5 s, and the colour band a figure falls in.

export const PING_INTERVAL_MS = 30_000;
export const PING_TIMEOUT_MS = 5_000;
export const LATENCY_FAIR_MS = 50;
export const LATENCY_POOR_MS = 200;

export type LatencyLevel = "good" | "fair" | "poor";

export function latencyLevel(ms: number): LatencyLevel {
  if (ms < LATENCY_FAIR_MS) return "good";
  return ms < LATENCY_POOR_MS ? "fair" : "poor";
}

export type Latencies = ReadonlyMap<string, number>;

function withTimeout<T>(call: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject("timeout"), ms);
    call.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (reason: unknown) => {
        clearTimeout(timer);
        reject(reason);
      },
    );
  });
}

export class LatencyPoller {
  private watchedKey: string | null = null;
  private watched = new Set<string>();
  private timer: ReturnType<typeof setInterval> | null = null;
  private sweeping = false;
  private stopped = false;
  private latencies: Latencies = new Map();

  constructor(
    private readonly ping: (connectionId: string) => Promise<number>,
    private readonly onChange: (latencies: Latencies) => void,
  ) {}

  // Called with the open ids whenever they may have changed.
  watch(ids: readonly string[]): void {
    const key = ids.join(",");
    if (this.stopped || key === this.watchedKey) return;
    this.watchedKey = key;
    this.watched = new Set(ids);
    this.clearTimer();
    if (ids.length === 0) {
      this.publish(new Map());
      return;
    }
    const sweepIds = [...ids];
    void this.sweep(sweepIds);
    this.timer = setInterval(() => void this.sweep(sweepIds), PING_INTERVAL_MS);
  }

  stop(): void {
    this.stopped = true;
    this.clearTimer();
  }

  async sweep(ids: readonly string[]): Promise<void> {
    if (this.sweeping || ids.length === 0) return;
    this.sweeping = true;
    const replies = await Promise.allSettled(ids.map((id) => withTimeout(this.ping(id), PING_TIMEOUT_MS)));
    this.sweeping = false;
    if (this.stopped) return;
    const next = new Map<string, number>();
    ids.forEach((id, index) => {
      const reply = replies[index];
      const previous = this.latencies.get(id);
      const value = reply.status === "fulfilled" ? reply.value : previous;
      // A connection closed while the sweep ran gets no figure back.
      if (value !== undefined && this.watched.has(id)) next.set(id, value);
    });
    this.publish(next);
  }

  private publish(latencies: Latencies): void {
    this.latencies = latencies;
    this.onChange(latencies);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}
