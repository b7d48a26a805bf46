// A yes-or-no question before something that cannot be taken back: the
// webview's own confirmation dialog.
export function askConfirm(message: string): boolean {
  return window.confirm(message);
}
