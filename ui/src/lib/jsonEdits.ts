// Edits of cells that hold their JSON document's text (drivers.ts,
// jsonTextTypes). What is typed is the JSON value itself, sent as it stands:
// 43 the number, "43" the text, null JSON's null; Set NULL stores NULL. A
// text that is not JSON, the empty text included, is refused before anything
// is sent.

export const NO_JSON_COLUMNS: ReadonlySet<string> = new Set();

// False for a text a JSON column cannot take. Numbers beyond a double (1e400,
// long digits) are JSON too: the server keeps their tokens.
export function isJsonEditText(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

// Why the edits cannot be sent: `places` names each cell whose text is not JSON.
export function notJsonText(places: string[]): string {
  return (
    `Cannot apply: not JSON in ${places.join(", ")}. A JSON column takes a JSON value: a number, true, false, null, ` +
    `an array, an object or a text in double quotes ("like this"); Set NULL stores NULL.`
  );
}
