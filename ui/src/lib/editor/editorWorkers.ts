// The code editor asks for its workers by label: the JSON language gets its
// own worker, every other label the general editor worker. Both are scripts
// of our own bundle; the editor never fetches one from elsewhere.
import EditorWorker from "monaco-editor/editor/editor.worker.js?worker";
import JsonWorker from "monaco-editor/language/json/json.worker.js?worker";

interface EditorEnvironment {
  getWorker(moduleId: string, label: string): Worker;
}

function workerFor(label: string): Worker {
  return label === "json" ? new JsonWorker() : new EditorWorker();
}

export function installEditorWorkers(): void {
  (globalThis as { MonacoEnvironment?: EditorEnvironment }).MonacoEnvironment = {
    getWorker: (_moduleId, label) => workerFor(label),
  };
}
