// The code editor currently on the page, if any. The editor sets it when it is
// ready and clears it when it leaves; the window's F5 reads its selection.
export interface ActiveEditor {
  selectedText(): string;
}

let current: ActiveEditor | null = null;

export function setActiveEditor(editor: ActiveEditor | null): void {
  current = editor;
}

export function getActiveEditor(): ActiveEditor | null {
  return current;
}
