// The hook that runs the latency sweep while the connection list is shown.
import { useEffect, useRef, useState } from "react";
import { pingConnection } from "../../lib/bridge/commands";
import { LatencyPoller, type Latencies } from "./latency";

// The last successful ping of each open connection, while the caller is shown.
export function useLatencyPoller(activeIds: readonly string[]): Latencies {
  const [latencies, setLatencies] = useState<Latencies>(() => new Map());
  const poller = useRef<LatencyPoller | null>(null);
  const idsKey = activeIds.join(",");

  useEffect(() => {
    const current = new LatencyPoller(pingConnection, setLatencies);
    poller.current = current;
    return () => {
      current.stop();
      poller.current = null;
    };
  }, []);

  useEffect(() => {
    poller.current?.watch(activeIds);
    // Only a change of the joined ids counts as a change, not a new array.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by idsKey on purpose
  }, [idsKey]);

  return latencies;
}
