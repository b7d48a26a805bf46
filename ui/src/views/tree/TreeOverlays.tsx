// The ER diagram and the table dialogs a tree opens. They come with the
// issues that build them; until then the entries that open them only set
// this state and nothing is drawn.
export type TableDialogKind = "drop" | "truncate" | "rename" | "edit";

export type TreeOverlay =
  | { kind: "erDiagram"; database: string }
  | { kind: "create"; database: string }
  | { kind: TableDialogKind; database: string; table: string };

interface TreeOverlaysProps {
  connectionId: string;
  overlay: TreeOverlay | null;
  onClose: () => void;
}

// Placeholder: renders nothing until the ER diagram and the table dialogs exist.
export function TreeOverlays(_props: TreeOverlaysProps) {
  return null;
}
