// The text of "Set value…": the webview's own text prompt, empty at first.
// Null when the user cancels.
export async function askText(message: string): Promise<string | null> {
  return window.prompt(message, "");
}
