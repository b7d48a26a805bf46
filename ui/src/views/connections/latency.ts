// Latency of open connections: one sweep of pings every 30 s, each ping
// given up after 5 s, and the colour band a figure falls in. Beside the
// figures, whether each connection's server answered its last ping or
// command: a command that fails asks for a ping at once, as the failure alone
// does not tell a server gone from a statement refused.
import { errorText } from "../../lib/bridge/errorText";

export const PING_INTERVAL_MS = 30_000;
export const PING_TIMEOUT_MS = 5_000;
const LATENCY_FAIR_MS = 50;
const LATENCY_POOR_MS = 200;

export type LatencyLevel = "good" | "fair" | "poor";

export function latencyLevel(ms: number): LatencyLevel {
  if (ms < LATENCY_FAIR_MS) return "good";
  return ms < LATENCY_POOR_MS ? "fair" : "poor";
}

export type Latencies = ReadonlyMap<string, number>;
// The connections whose server did not answer, each with the failure's text.
export type Unanswered = ReadonlyMap<string, string>;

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
  private unanswered: Unanswered = new Map();
  private checking = new Set<string>();

  constructor(
    private readonly ping: (connectionId: string) => Promise<number>,
    private readonly onChange: (latencies: Latencies, unanswered: Unanswered) => void,
  ) {}

  // Called with the open ids whenever they may have changed.
  watch(ids: readonly string[]): void {
    const key = ids.join(",");
    if (this.stopped || key === this.watchedKey) return;
    this.watchedKey = key;
    this.watched = new Set(ids);
    this.clearTimer();
    if (ids.length === 0) {
      this.publish(new Map(), new Map());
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
    const unanswered = new Map<string, string>();
    ids.forEach((id, index) => {
      const reply = replies[index];
      const previous = this.latencies.get(id);
      const value = reply.status === "fulfilled" ? reply.value : previous;
      // A connection closed while the sweep ran gets no figure back.
      if (!this.watched.has(id)) return;
      if (value !== undefined) next.set(id, value);
      if (reply.status === "rejected") unanswered.set(id, errorText(reply.reason));
    });
    this.publish(next, unanswered);
  }

  // A command on the connection was answered, or failed. An answer shows the
  // server there; a failure asks it, with a ping of its own, unless one is
  // already on its way.
  commandOutcome(id: string, answered: boolean): void {
    if (this.stopped || !this.watched.has(id)) return;
    if (!answered) {
      void this.check(id);
      return;
    }
    if (!this.unanswered.has(id)) return;
    const unanswered = new Map(this.unanswered);
    unanswered.delete(id);
    this.publish(this.latencies, unanswered);
  }

  private async check(id: string): Promise<void> {
    if (this.checking.has(id)) return;
    this.checking.add(id);
    const [reply] = await Promise.allSettled([withTimeout(this.ping(id), PING_TIMEOUT_MS)]);
    this.checking.delete(id);
    if (this.stopped || !this.watched.has(id)) return;
    const latencies = new Map(this.latencies);
    const unanswered = new Map(this.unanswered);
    if (reply.status === "fulfilled") {
      latencies.set(id, reply.value);
      unanswered.delete(id);
    } else unanswered.set(id, errorText(reply.reason));
    this.publish(latencies, unanswered);
  }

  private publish(latencies: Latencies, unanswered: Unanswered): void {
    this.latencies = latencies;
    this.unanswered = unanswered;
    this.onChange(latencies, unanswered);
  }

  private clearTimer(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}
