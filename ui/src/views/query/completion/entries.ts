// What a completion provider offers, before the editor turns it into its own
// items: the kind picks the icon, the rank comes first in the sort text.
export type CompletionKind = "key" | "field" | "keyword" | "module" | "struct" | "operator" | "property";

export interface CompletionEntry {
  label: string;
  kind: CompletionKind;
  detail: string;
  rank: number;
}

// Lower ranks first; one rank in name order.
export function sortText(entry: CompletionEntry): string {
  return `${entry.rank}${entry.label}`;
}

// A word is a run of letters, digits and underscores.
export const WORD_AT_END = /\w*$/;
