// The hook that runs the latency sweep while the connection list is shown.
import { useEffect, useRef, useState } from "react";
import { pingConnection } from "../../lib/bridge/commands";
import { onConnectionOutcome } from "../../lib/bridge/connectionOutcomes";
import { LatencyPoller, type Latencies, type Unanswered } from "./latency";

export interface ConnectionHealth {
  latencies: Latencies;
  unanswered: Unanswered;
}

// The last successful ping of each open connection, and those whose server
// did not answer its last ping or command, while the caller is shown.
export function useLatencyPoller(activeIds: readonly string[]): ConnectionHealth {
  const [health, setHealth] = useState<ConnectionHealth>(() => ({ latencies: new Map(), unanswered: new Map() }));
  const poller = useRef<LatencyPoller | null>(null);
  const idsKey = activeIds.join(",");

  useEffect(() => {
    const current = new LatencyPoller(pingConnection, (latencies, unanswered) => setHealth({ latencies, unanswered }));
    poller.current = current;
    const stopListening = onConnectionOutcome((id, answered) => current.commandOutcome(id, answered));
    return () => {
      stopListening();
      current.stop();
      poller.current = null;
    };
  }, []);

  useEffect(() => {
    poller.current?.watch(activeIds);
    // Only a change of the joined ids counts as a change, not a new array.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by idsKey on purpose
  }, [idsKey]);

  return health;
}
