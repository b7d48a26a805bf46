// The whole-document editors of a result: opening one on a row, and a save
// that replaces the document the row names.
import { useCallback, useState, type ReactNode } from "react";
import * as commands from "../../lib/bridge/commands";
import type { JsonValue, QueryResult } from "../../lib/bridge/types";
import { useConnectionStore } from "../../stores/connectionStore";
import { useTabStore, type Tab } from "../../stores/tabStore";
import {
  documentAbilities,
  documentTarget,
  documentText,
  insertDocument,
  NEW_DOCUMENT_TEXT,
  rowDocumentId,
  saveDocument,
  type WriteFailure,
} from "./documentWrites";
import { ValueEditorModal } from "../common/ValueEditorModal";
import { isDocumentStore } from "../../lib/drivers";

interface DocumentEditors {
  // Opens the whole-document editor on a data row of the result.
  openDocumentEditor: (rowIndex: number) => void;
  openNewDocumentEditor: () => void;
  // The open editor dialogs, drawn by the grid in either view.
  dialogs: ReactNode;
}

// One open editor. `rowId` is the `_id` of the row it opened on, which names
// the document a save replaces whatever the text says. After a failed write
// the editor comes back with the user's text (`kept`) and the reason.
type OpenEditor =
  | { kind: "document"; rowId: JsonValue | undefined; text: string; kept: boolean; error: string | null }
  | { kind: "new"; text: string; kept: boolean; error: string | null };

export function useDocumentEditors(tab: Tab, result: QueryResult): DocumentEditors {
  const [editor, setEditor] = useState<OpenEditor | null>(null);
  const isMongo = useConnectionStore((state) => isDocumentStore(state.activeConfigs[tab.connectionId]?.driver));
  const setTabApplyError = useTabStore((state) => state.setTabApplyError);
  const refreshTableTab = useTabStore((state) => state.refreshTableTab);
  const { editorReadOnly, canInsert } = documentAbilities(tab, isMongo, result);

  const openDocumentEditor = useCallback(
    (rowIndex: number) => {
      if (!result.rows.row(rowIndex)) return;
      const text = documentText(result, rowIndex);
      setEditor({ kind: "document", rowId: rowDocumentId(result, rowIndex), text, kept: false, error: null });
    },
    [result],
  );
  const openNewDocumentEditor = useCallback(() => {
    if (canInsert) setEditor({ kind: "new", text: NEW_DOCUMENT_TEXT, kept: false, error: null });
  }, [canInsert]);

  // The write keeps the tab it started on: its error and its reload go there
  // even when the user has moved on.
  const write = (opened: OpenEditor, text: string) => {
    const target = documentTarget(tab);
    if (!target) return;
    const tabId = tab.id;
    setTabApplyError(tabId, null);
    const sent: Promise<WriteFailure> =
      opened.kind === "document" ? saveDocument(commands, target, opened.rowId, text) : insertDocument(commands, target, text);
    void sent.then((failure) => {
      if (failure === null) {
        void refreshTableTab(tabId);
        return;
      }
      setTabApplyError(tabId, failure);
      setEditor((current) => current ?? { ...opened, text, kept: true, error: failure });
    });
  };

  const close = () => setEditor(null);
  let dialogs: ReactNode = null;
  if (editor) {
    const qualified = tab.database ? [tab.database, tab.tableName].filter(Boolean).join(".") : null;
    const isDocument = editor.kind === "document";
    dialogs = (
      <ValueEditorModal
        key={`${editor.kind}:${editor.kept}:${editor.error ?? ""}`}
        value={editor.text}
        colName={tab.tableName || (isDocument ? "Document" : "New document")}
        colType={isDocument ? "MongoDB Document" : "Insert MongoDB Document"}
        tableName={qualified}
        readOnly={isDocument && editorReadOnly}
        requireJson
        startsEdited={editor.kept}
        freshText={!isDocument}
        error={editor.error}
        onSave={(text) => write(editor, text)}
        onClose={close}
      />
    );
  }
  return { openDocumentEditor, openNewDocumentEditor, dialogs };
}
