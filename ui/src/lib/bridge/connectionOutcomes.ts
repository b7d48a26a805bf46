// Whether the commands on each connection were answered or failed, for the
// views that show a connection's state. A failure may be the server's refusal
// of a statement as well as a server gone: a listener that needs to know asks
// the server itself.
type Listener = (connectionId: string, answered: boolean) => void;

const listeners = new Set<Listener>();

// Returns the call that stops listening.
export function onConnectionOutcome(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function tell(connectionId: string, answered: boolean) {
  for (const listener of listeners) listener(connectionId, answered);
}

// The call, passed on unchanged, its outcome told to the listeners.
export function observed<T>(connectionId: string, call: Promise<T>): Promise<T> {
  return call.then(
    (value) => {
      tell(connectionId, true);
      return value;
    },
    (reason: unknown) => {
      tell(connectionId, false);
      throw reason;
    },
  );
}
