// The dot beside an open connection, alike wherever it is drawn: green while
// its server answers; red, saying why, once its last ping or command went
// unanswered.

// The text every view shows for a connection that does not answer.
export const notAnsweringText = (failure: string) => `Not answering: ${failure}`;

// `pulse`: the answering dot beats, as the tree draws it.
export function ConnectionStateDot({ unanswered, pulse = false }: { unanswered: string | undefined; pulse?: boolean }) {
  if (unanswered === undefined) {
    return <span data-connection-state="answering" className={`h-1.5 w-1.5 shrink-0 rounded-full bg-[var(--c-success)] ${pulse ? "live-pulse" : ""}`} />;
  }
  const text = notAnsweringText(unanswered);
  return <span data-connection-state="unanswered" title={text} aria-label={text} className="h-1.5 w-1.5 shrink-0 rounded-full bg-[var(--c-danger)]" />;
}
