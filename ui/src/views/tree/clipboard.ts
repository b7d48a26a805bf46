// Clipboard writes are not awaited and a refused write is ignored. Where the
// asynchronous clipboard is missing (a page origin the webview does not count
// as secure), the older copy command does the same.
export function copyText(text: string): void {
  if (navigator.clipboard?.writeText) {
    navigator.clipboard.writeText(text).catch(() => copyWithCommand(text));
    return;
  }
  copyWithCommand(text);
}

function copyWithCommand(text: string): void {
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  document.body.appendChild(field);
  field.select();
  try {
    document.execCommand("copy");
  } catch {
    // refused: nothing to do
  } finally {
    field.remove();
  }
}
