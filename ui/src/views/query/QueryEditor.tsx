// The query tab's editor pane: an empty box the editor's chunk mounts into
// once it has loaded, so the first frame never waits for the code editor.
import { useEffect, useRef } from "react";
import { EDITOR_MOUNT_STARTED, EDITOR_MOUNTED, loadEditorChunk, markOnce } from "./editorChunk";

// The editor pane of the active query tab. The parent gives each tab its own
// instance (keyed by the tab), so switching tabs makes a new editor.
export function QueryEditor({ tabId }: { tabId: string }) {
  const containerRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let unmount: (() => void) | null = null;
    let gone = false;
    loadEditorChunk().then(
      ({ mountQueryEditor }) => {
        if (gone || !containerRef.current) return;
        markOnce(EDITOR_MOUNT_STARTED);
        unmount = mountQueryEditor(containerRef.current, tabId);
        markOnce(EDITOR_MOUNTED);
      },
      (error: unknown) => console.error("Failed to load the query editor:", error),
    );
    return () => {
      gone = true;
      unmount?.();
    };
  }, [tabId]);

  return <div ref={containerRef} className="min-h-0 flex-1 overflow-hidden" data-testid="query-editor" />;
}
