// The hook that runs the latency sweep while the connection list is shown,
// into the store every view of a connection's state reads.
import { useEffect, useRef } from "react";
import { pingConnection } from "../../lib/bridge/commands";
import { onConnectionOutcome } from "../../lib/bridge/connectionOutcomes";
import { useConnectionHealthStore } from "../../stores/connectionHealthStore";
import { LatencyPoller } from "./latency";

// Keeps the last successful ping of each open connection, and those whose
// server did not answer its last ping or command, while the caller is shown.
export function useLatencyPoller(activeIds: readonly string[]): void {
  const poller = useRef<LatencyPoller | null>(null);
  const idsKey = activeIds.join(",");

  useEffect(() => {
    const { publish } = useConnectionHealthStore.getState();
    const current = new LatencyPoller(pingConnection, publish);
    poller.current = current;
    const stopListening = onConnectionOutcome((id, answered) => current.commandOutcome(id, answered));
    return () => {
      stopListening();
      current.stop();
      poller.current = null;
      publish(new Map(), new Map());
    };
  }, []);

  useEffect(() => {
    poller.current?.watch(activeIds);
    // Only a change of the joined ids counts as a change, not a new array.
    // eslint-disable-next-line react-hooks/exhaustive-deps -- keyed by idsKey on purpose
  }, [idsKey]);
}
