// Latency bands and the ping sweep's timing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LatencyPoller, latencyLevel, PING_INTERVAL_MS, PING_TIMEOUT_MS, type Latencies, type Unanswered } from "./latency";

describe("latencyLevel", () => {
  it.each([
    [0, "good"],
    [49, "good"],
    [50, "fair"],
    [199, "fair"],
    [200, "poor"],
    [5000, "poor"],
  ])("%i ms is %s", (ms, level) => {
    expect(latencyLevel(ms)).toBe(level);
  });
});

type Reply = { ms: number } | { error: string } | "hang";

describe("LatencyPoller", () => {
  let replies: Record<string, Reply[]>;
  let ping: ReturnType<typeof vi.fn<(id: string) => Promise<number>>>;
  let shown: Latencies;
  let unanswered: Unanswered;
  let poller: LatencyPoller;

  beforeEach(() => {
    vi.useFakeTimers();
    replies = {};
    shown = new Map();
    unanswered = new Map();
    ping = vi.fn((id: string) => {
      const reply = replies[id]?.shift() ?? "hang";
      if (reply === "hang") return new Promise<number>(() => undefined);
      return "ms" in reply ? Promise.resolve(reply.ms) : Promise.reject(reply.error);
    });
    poller = new LatencyPoller(ping, (latencies, failures) => {
      shown = latencies;
      unanswered = failures;
    });
  });
  afterEach(() => {
    poller.stop();
    vi.useRealTimers();
  });

  const asObject = () => Object.fromEntries(shown);

  it("sweeps at once and then every interval", async () => {
    replies = { a: [{ ms: 12 }, { ms: 80 }], b: [{ ms: 250 }, { ms: 7 }] };
    poller.watch(["a", "b"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(asObject()).toEqual({ a: 12, b: 250 });
    expect(ping).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(PING_INTERVAL_MS - 1);
    expect(ping).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(asObject()).toEqual({ a: 80, b: 7 });
  });

  it("keeps the last figure when a ping fails or times out", async () => {
    replies = { a: [{ ms: 10 }, { error: "Database error: gone" }], b: [{ ms: 20 }, "hang"] };
    poller.watch(["a", "b"]);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(PING_INTERVAL_MS);
    // The sweep waits for the hanging ping until the time-out.
    await vi.advanceTimersByTimeAsync(PING_TIMEOUT_MS);
    expect(asObject()).toEqual({ a: 10, b: 20 });
  });

  it("runs one sweep at a time: a change during a sweep waits for the next tick", async () => {
    replies = { a: ["hang", { ms: 30 }], b: [{ ms: 40 }] };
    poller.watch(["a"]);
    await vi.advanceTimersByTimeAsync(0);
    poller.watch(["a", "b"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(ping).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(PING_TIMEOUT_MS);
    expect(asObject()).toEqual({});
    await vi.advanceTimersByTimeAsync(PING_INTERVAL_MS - PING_TIMEOUT_MS);
    expect(asObject()).toEqual({ a: 30, b: 40 });
  });

  it("does not restart for the same ids", async () => {
    replies = { a: [{ ms: 5 }] };
    poller.watch(["a"]);
    poller.watch(["a"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(ping).toHaveBeenCalledTimes(1);
  });

  it("empties the map when the last connection closes and drops late replies", async () => {
    let answer!: (ms: number) => void;
    ping.mockImplementationOnce(() => Promise.resolve(15));
    poller.watch(["a"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(asObject()).toEqual({ a: 15 });
    ping.mockImplementationOnce(() => new Promise<number>((resolve) => (answer = resolve)));
    await vi.advanceTimersByTimeAsync(PING_INTERVAL_MS);
    poller.watch([]);
    expect(asObject()).toEqual({});
    answer(99);
    await vi.advanceTimersByTimeAsync(0);
    expect(asObject()).toEqual({});
    await vi.advanceTimersByTimeAsync(PING_INTERVAL_MS * 2);
    expect(ping).toHaveBeenCalledTimes(2);
  });

  it("drops figures of ids outside the sweep", async () => {
    replies = { a: [{ ms: 1 }], b: [{ ms: 2 }, { ms: 3 }] };
    poller.watch(["a", "b"]);
    await vi.advanceTimersByTimeAsync(0);
    poller.watch(["b"]);
    await vi.advanceTimersByTimeAsync(0);
    expect(asObject()).toEqual({ b: 3 });
  });

  it("stops its timer when stopped", async () => {
    replies = { a: [{ ms: 1 }] };
    poller.watch(["a"]);
    await vi.advanceTimersByTimeAsync(0);
    poller.stop();
    await vi.advanceTimersByTimeAsync(PING_INTERVAL_MS * 3);
    expect(ping).toHaveBeenCalledTimes(1);
  });

  describe("whether the server answers", () => {
    it("is told by each sweep: a failed or timed-out ping names it, the next answer clears it", async () => {
      replies = { a: [{ ms: 10 }, { error: "Database error: gone" }, { ms: 12 }], b: [{ ms: 20 }, "hang"] };
      poller.watch(["a", "b"]);
      await vi.advanceTimersByTimeAsync(0);
      expect(Object.fromEntries(unanswered)).toEqual({});
      await vi.advanceTimersByTimeAsync(PING_INTERVAL_MS + PING_TIMEOUT_MS);
      expect(Object.fromEntries(unanswered)).toEqual({ a: "Database error: gone", b: "timeout" });
      replies.b = [{ ms: 21 }];
      await vi.advanceTimersByTimeAsync(PING_INTERVAL_MS - PING_TIMEOUT_MS);
      expect(Object.fromEntries(unanswered)).toEqual({});
      expect(asObject()).toEqual({ a: 12, b: 21 });
    });

    it("asks at once after a failed command, with one ping however many failed", async () => {
      replies = { a: [{ ms: 10 }, { error: "Database error: connection refused" }] };
      poller.watch(["a"]);
      await vi.advanceTimersByTimeAsync(0);
      poller.commandOutcome("a", false);
      poller.commandOutcome("a", false);
      await vi.advanceTimersByTimeAsync(0);
      expect(ping).toHaveBeenCalledTimes(2);
      expect(Object.fromEntries(unanswered)).toEqual({ a: "Database error: connection refused" });
    });

    it("keeps the dot green when a failed command was only a refused statement", async () => {
      replies = { a: [{ ms: 10 }, { ms: 11 }] };
      poller.watch(["a"]);
      await vi.advanceTimersByTimeAsync(0);
      poller.commandOutcome("a", false);
      await vi.advanceTimersByTimeAsync(0);
      expect(Object.fromEntries(unanswered)).toEqual({});
      expect(asObject()).toEqual({ a: 11 });
    });

    it("is cleared by an answered command, and ignores connections not open", async () => {
      replies = { a: [{ error: "Database error: gone" }] };
      poller.watch(["a"]);
      await vi.advanceTimersByTimeAsync(0);
      expect(unanswered.has("a")).toBe(true);
      poller.commandOutcome("a", true);
      expect(unanswered.has("a")).toBe(false);
      poller.commandOutcome("z", false);
      await vi.advanceTimersByTimeAsync(0);
      expect(ping).toHaveBeenCalledTimes(1);
    });
  });
});
