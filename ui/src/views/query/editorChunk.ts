// The code editor is the page's largest part: it comes in a chunk of its own,
// asked for once a connection is open (or when a query tab shows first) and
// never awaited there, so the frame, the connection list and the tree do not
// wait for it.
type EditorChunk = typeof import("./editor/mountQueryEditor");

let chunk: Promise<EditorChunk> | null = null;

// Timeline marks of the editor's first load, read by the editor benchmark;
// each is set once per page, so they never pile up.
const EDITOR_CHUNK_ASKED = "editor-chunk-asked";
const EDITOR_CHUNK_LOADED = "editor-chunk-loaded";
export const EDITOR_MOUNT_STARTED = "editor-mount-started";
export const EDITOR_MOUNTED = "editor-mounted";

export function markOnce(name: string): void {
  if (performance.getEntriesByName(name, "mark").length === 0) performance.mark(name);
}

// A failed fetch is tried again by the next caller.
export function loadEditorChunk(): Promise<EditorChunk> {
  if (chunk === null) markOnce(EDITOR_CHUNK_ASKED);
  chunk ??= import("./editor/mountQueryEditor").then(
    (module) => {
      markOnce(EDITOR_CHUNK_LOADED);
      return module;
    },
    (error: unknown) => {
      chunk = null;
      throw error;
    },
  );
  return chunk;
}
