import type { ReactNode } from "react";
import type { QueryResult } from "../../lib/types";
import type { Tab } from "../../stores/tabStore";

export interface DocumentEditors {
  // Opens the whole-document editor on a data row of the result.
  openDocumentEditor: (rowIndex: number) => void;
  openNewDocumentEditor: () => void;
  // The open editor dialogs, drawn by the grid in either view.
  dialogs: ReactNode;
}

// The document editors come with the document writes; until then they open nothing.
export function useDocumentEditors(_tab: Tab, _result: QueryResult): DocumentEditors {
  return { openDocumentEditor: () => undefined, openNewDocumentEditor: () => undefined, dialogs: null };
}
