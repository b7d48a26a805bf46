// One code editor for the active query tab: made when the tab becomes the
// active one, gone when another tab (or none) is shown. Its cursor, scroll
// position and undo history go with it.
import { setActiveEditor } from "../../../lib/editor/activeEditor";
import { isDocumentStore } from "../../../lib/drivers";
import { useConnectionStore } from "../../../stores/connectionStore";
import { useTabStore } from "../../../stores/tabStore";
import { monaco } from "./monaco";
import { registerCompletionProviders } from "./providers";

const SQL_PLACEHOLDER = "SELECT * FROM my_table LIMIT 100;";
const JSON_PLACEHOLDER = '{"find": "collection", "filter": {}, "limit": 100}';

type Editor = monaco.editor.IStandaloneCodeEditor;

function findTab(id: string) {
  return useTabStore.getState().tabs.find((tab) => tab.id === id);
}

// JSON only while the tab's connection is open and is a document store.
function languageOf(connectionId: string): "json" | "sql" {
  return isDocumentStore(useConnectionStore.getState().activeConfigs[connectionId]?.driver) ? "json" : "sql";
}

function selectedText(editor: Editor): string {
  const model = editor.getModel();
  const selection = editor.getSelection();
  return model && selection ? model.getValueInRange(selection) : "";
}

function runFromKey(editor: Editor) {
  const { activeTabId, executeQuery, executeQueryWithText } = useTabStore.getState();
  if (activeTabId === null) return;
  const selection = selectedText(editor);
  if (selection.trim() !== "") void executeQueryWithText(activeTabId, selection);
  else void executeQuery(activeTabId);
}

function cancelFromKey() {
  const { tabs, activeTabId, cancelQuery } = useTabStore.getState();
  const tab = tabs.find((candidate) => candidate.id === activeTabId);
  if (tab?.isExecuting) cancelQuery(tab.id);
}

function addActions(editor: Editor) {
  const run = () => runFromKey(editor);
  editor.addAction({ id: "run-query", label: "Run Query", keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter], run });
  editor.addAction({ id: "run-query-f5", label: "Run Query (F5)", keybindings: [monaco.KeyCode.F5], run });
  // Escape still closes the editor's own widgets first.
  editor.addAction({
    id: "cancel-query",
    label: "Cancel Query",
    keybindings: [monaco.KeyCode.Escape],
    precondition: "!suggestWidgetVisible && !findWidgetVisible",
    run: cancelFromKey,
  });
}

// Alt held down turns dragging into a rectangular selection.
function installColumnSelection(editor: Editor): () => void {
  const element = editor.getDomNode();
  if (!element) return () => undefined;
  const set = (on: boolean) => editor.updateOptions({ columnSelection: on });
  const onDown = (event: KeyboardEvent) => event.key === "Alt" && set(true);
  const onUp = (event: KeyboardEvent) => event.key === "Alt" && set(false);
  const onBlur = () => set(false);
  element.addEventListener("keydown", onDown, true);
  element.addEventListener("keyup", onUp, true);
  element.addEventListener("focusout", onBlur, true);
  return () => {
    element.removeEventListener("keydown", onDown, true);
    element.removeEventListener("keyup", onUp, true);
    element.removeEventListener("focusout", onBlur, true);
  };
}

function createEditor(container: HTMLElement, text: string, language: "json" | "sql"): Editor {
  return monaco.editor.create(container, {
    value: text,
    language,
    theme: "vs-dark",
    minimap: { enabled: false },
    fontSize: 13,
    lineHeight: 20,
    padding: { top: 8 },
    scrollBeyondLastLine: false,
    wordWrap: "on",
    automaticLayout: true,
    tabSize: 2,
    renderLineHighlight: "line",
    scrollbar: { verticalScrollbarSize: 8, horizontalScrollbarSize: 8 },
    suggestOnTriggerCharacters: true,
    quickSuggestions: true,
    // Words of the text itself would turn up where only tables belong.
    wordBasedSuggestions: "off",
    multiCursorModifier: "ctrlCmd",
    placeholder: language === "json" ? JSON_PLACEHOLDER : SQL_PLACEHOLDER,
  });
}

// A text put into the tab from outside (a saved query opened into it) is
// one undoable edit, not a new document, so the history survives it.
function replaceAll(editor: Editor, text: string) {
  const model = editor.getModel();
  if (!model) return;
  editor.pushUndoStop();
  editor.executeEdits("tab-text", [{ range: model.getFullModelRange(), text }]);
  editor.pushUndoStop();
}

export function mountQueryEditor(container: HTMLElement, tabId: string): () => void {
  const tab = findTab(tabId);
  if (!tab) return () => undefined;
  const editor = createEditor(container, tab.query, languageOf(tab.connectionId));
  let replacing = false;
  const changes = editor.onDidChangeModelContent(() => {
    if (!replacing) useTabStore.getState().updateQuery(tabId, editor.getValue() ?? "");
  });
  const unsubscribe = useTabStore.subscribe((state) => {
    const current = state.tabs.find((candidate) => candidate.id === tabId);
    if (!current || current.query === editor.getValue()) return;
    replacing = true;
    try {
      replaceAll(editor, current.query);
    } finally {
      replacing = false;
    }
  });

  setActiveEditor({ selectedText: () => selectedText(editor) });
  registerCompletionProviders();
  addActions(editor);
  const removeColumnSelection = installColumnSelection(editor);
  editor.focus();

  return () => {
    removeColumnSelection();
    unsubscribe();
    changes.dispose();
    editor.dispose();
    setActiveEditor(null);
  };
}
