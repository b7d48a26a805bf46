// Saving and inserting whole MongoDB documents from the document editors.
// The text is the user's; it is parsed with the exact parser so that a
// 64-bit integer keeps its digits, and a failure hands back a message for the
// tab's error bar while the caller keeps the text.
import { JsonMembers, parseJsonInOrder, stringifyJson } from "../../lib/bridge/exactJson";
import type { JsonObject, JsonValue, QueryResult } from "../../lib/bridge/types";
import { errorText } from "../../lib/bridge/errorText";
import { isAbsentMarker } from "../../lib/cells/valueText";

// Documents go out as JsonMembers, so that their fields keep the order the
// user wrote them in.
export interface DocumentWriteClient {
  replaceDocument: (connectionId: string, database: string, collection: string, id: JsonObject, replacement: JsonMembers) => Promise<unknown>;
  insertRow: (connectionId: string, database: string, table: string, data: JsonMembers) => Promise<unknown>;
}

// Where a write goes: the tab's connection, database and collection as they
// were when the editor opened.
interface DocumentTarget {
  connectionId: string;
  database: string;
  collection: string;
}

// null when the command succeeded, else the message to show.
export type WriteFailure = string | null;

// What the new-document editor starts from: an empty object over three lines.
export const NEW_DOCUMENT_TEXT = "{\n  \n}";

const ID = "_id";

const SAVE_MESSAGES = {
  invalidJson: (error: string) => `Save failed — invalid JSON: ${error}`,
  notObject: "Save failed — a MongoDB document must be a JSON object.",
  noId: "Save failed — the document must keep its _id field (it identifies which document to replace).",
  idChanged: "Save failed — the _id field cannot be changed (it identifies which document to replace).",
  rejected: (error: string) => `Save failed: ${error}`,
};

const INSERT_MESSAGES = {
  invalidJson: (error: string) => `Insert failed — invalid JSON: ${error}`,
  notObject: "Insert failed — a MongoDB document must be a JSON object.",
  rejected: (error: string) => `Insert failed: ${error}`,
};

type Parsed = { document: JsonMembers } | { failure: string };

function parseDocument(text: string, messages: { invalidJson: (error: string) => string; notObject: string }): Parsed {
  let value: unknown;
  try {
    value = parseJsonInOrder(text);
  } catch (reason) {
    return { failure: messages.invalidJson(errorText(reason)) };
  }
  if (!(value instanceof JsonMembers)) return { failure: messages.notObject };
  return { document: value };
}

// The editor's text for one row: its fields in column order (names made of
// digits too), a field the document lacks left out, two spaces a level.
export function documentText(result: QueryResult, rowIndex: number): string {
  const row = result.rows.row(rowIndex) ?? [];
  const document = new Map<string, JsonValue>();
  result.columns.forEach((column, index) => {
    const cell = row[index];
    if (cell === undefined || isAbsentMarker(cell)) return;
    document.set(column.name, cell);
  });
  return stringifyJson(new JsonMembers([...document]), 2);
}

// The `_id` of the row the editor opened on, exactly as the result holds it
// (an ObjectId as its one-key $oid object); undefined when the row has none.
export function rowDocumentId(result: QueryResult, rowIndex: number): JsonValue | undefined {
  const index = result.columns.findIndex((column) => column.name === ID);
  const cell = index < 0 ? undefined : result.rows.cell(rowIndex, index);
  return cell === undefined || isAbsentMarker(cell) ? undefined : cell;
}

// Same value, however the user spaced or ordered nothing else: compared by
// their exact JSON texts.
const sameValue = (a: JsonValue, b: JsonValue) => stringifyJson(a) === stringifyJson(b);

// Replaces the stored document identified by the row's own `_id`. The `_id`
// in the text must be that one: the text names the document to change only
// through it, and a changed one would silently overwrite another document.
export async function saveDocument(client: DocumentWriteClient, target: DocumentTarget, rowId: JsonValue | undefined, text: string): Promise<WriteFailure> {
  const parsed = parseDocument(text, SAVE_MESSAGES);
  if ("failure" in parsed) return parsed.failure;
  const fields = parsed.document.entries;
  const id = fields.find(([key]) => key === ID);
  if (!id || rowId === undefined) return SAVE_MESSAGES.noId;
  if (!sameValue(id[1] as JsonValue, rowId)) return SAVE_MESSAGES.idChanged;
  const replacement = new JsonMembers(fields.filter(([key]) => key !== ID));
  try {
    await client.replaceDocument(target.connectionId, target.database, target.collection, { [ID]: rowId }, replacement);
    return null;
  } catch (reason) {
    return SAVE_MESSAGES.rejected(errorText(reason));
  }
}

// Inserts the parsed document as typed, an `_id` the user wrote included.
export async function insertDocument(client: DocumentWriteClient, target: DocumentTarget, text: string): Promise<WriteFailure> {
  const parsed = parseDocument(text, INSERT_MESSAGES);
  if ("failure" in parsed) return parsed.failure;
  try {
    await client.insertRow(target.connectionId, target.database, target.collection, parsed.document);
    return null;
  } catch (reason) {
    return INSERT_MESSAGES.rejected(errorText(reason));
  }
}

interface DocumentTab {
  mode: "query" | "table";
  connectionId: string;
  database?: string;
  tableName?: string;
}

// A write needs the tab's connection, database and collection; without them
// it does nothing.
export function documentTarget(tab: DocumentTab): DocumentTarget | null {
  if (!tab.connectionId || !tab.database || !tab.tableName) return null;
  return { connectionId: tab.connectionId, database: tab.database, collection: tab.tableName };
}

interface DocumentAbilities {
  // Cards offer Edit, and the header Insert Document.
  canEdit: boolean;
  canInsert: boolean;
  // The document editor only shows the document.
  editorReadOnly: boolean;
}

export function documentAbilities(tab: DocumentTab, isMongo: boolean, result: QueryResult): DocumentAbilities {
  const hasKey = result.columns.some((column) => column.isPrimaryKey);
  const collectionTab = isMongo && tab.mode === "table" && Boolean(tab.tableName);
  return { canEdit: collectionTab && hasKey, canInsert: collectionTab, editorReadOnly: !(tab.mode === "table" && hasKey) };
}
