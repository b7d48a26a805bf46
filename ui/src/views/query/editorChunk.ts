// The code editor is the page's largest part: it comes in a chunk of its own,
// asked for once the first frame has painted and never awaited there, so the
// frame, the connection list and the tree do not wait for it.
type EditorChunk = typeof import("./editor/mountQueryEditor");

let chunk: Promise<EditorChunk> | null = null;

// A failed fetch is tried again by the next caller.
export function loadEditorChunk(): Promise<EditorChunk> {
  chunk ??= import("./editor/mountQueryEditor").catch((error: unknown) => {
    chunk = null;
    throw error;
  });
  return chunk;
}
