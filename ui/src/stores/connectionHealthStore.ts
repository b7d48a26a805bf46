// Whether each open connection's server answers, as the connection list's
// pings and the commands' outcomes find it: the one record that every view
// showing a connection's state reads, so the list, the tree and the status
// bar never disagree.
import { create } from "zustand";

interface ConnectionHealthState {
  // The milliseconds of each connection's last successful ping.
  latencies: ReadonlyMap<string, number>;
  // The connections whose server did not answer their last ping or command,
  // each with the failure's text.
  unanswered: ReadonlyMap<string, string>;
  publish: (latencies: ReadonlyMap<string, number>, unanswered: ReadonlyMap<string, string>) => void;
}

export const useConnectionHealthStore = create<ConnectionHealthState>()((set) => ({
  latencies: new Map(),
  unanswered: new Map(),
  publish: (latencies, unanswered) => set({ latencies, unanswered }),
}));

// Why the connection's server does not answer, or undefined while it does.
export const useUnanswered = (connectionId: string | undefined) =>
  useConnectionHealthStore((state) => (connectionId === undefined ? undefined : state.unanswered.get(connectionId)));
