// Cells that hold their JSON document's text (drivers.ts, jsonTextTypes):
// their documents, and their edits. What is typed is the JSON value itself,
// sent as it stands: 43 the number, "43" the text, null JSON's null; Set NULL
// stores NULL. A text that is not JSON, the empty text included, is refused
// before anything is sent.
import { parseJson } from "../bridge/exactJson";
import type { JsonValue } from "../bridge/types";

export const NO_JSON_COLUMNS: ReadonlySet<string> = new Set();

// The document a cell's text holds, numbers beyond a double as their tokens;
// a text that is not JSON stays the text.
export function documentOfText(text: string): JsonValue {
  try {
    return parseJson(text) as JsonValue;
  } catch {
    return text;
  }
}

// The cell as a document where its column holds JSON texts, else as it is.
export function cellDocument(value: JsonValue, column: string, documents: ReadonlySet<string>): JsonValue {
  return typeof value === "string" && documents.has(column) ? documentOfText(value) : value;
}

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
