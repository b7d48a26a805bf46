// The document editor's text, field order, and what a save or insert sends.
import { describe, expect, it } from "vitest";
import { ExactNumber, parseJson, stringifyJson } from "../../lib/bridge/exactJson";
import type { ColumnInfo, JsonValue, QueryResult } from "../../lib/bridge/types";
import { queryResultOf } from "../../lib/bridge/queryReply";
import { replyRows } from "../../test/replyRows";
import {
  documentAbilities,
  documentTarget,
  documentText,
  insertDocument,
  rowDocumentId,
  saveDocument,
  type DocumentWriteClient,
} from "./documentWrites";

const column = (name: string, isPrimaryKey = false): ColumnInfo => ({ name, dataType: "string", isNullable: true, isPrimaryKey });
const OID = { $oid: "65a1f0c2b3d4e5f601234567" };
const page = queryResultOf(
  `{"ok": true, "value": {"columns": [], "rows": [[{"$oid": "65a1f0c2b3d4e5f601234567"}, "Ada", 9007199254740993, {"$undefined": true}, {"a": {"b": [1, 2]}}]],
    "affectedRows": 0, "executionTimeMs": 1}}`,
);
page.columns = [column("_id", true), column("name"), column("big"), column("gone"), column("nested")];
const target = { connectionId: "c1", database: "shop", collection: "people" };

// The command client as the core sees it: what was sent, in order, as the
// bridge writes it, and a scripted refusal.
function fakeClient(refusal?: string) {
  const sent: string[] = [];
  const answer = (line: string) => {
    sent.push(line);
    return refusal === undefined ? Promise.resolve(null) : Promise.reject(refusal);
  };
  const client: DocumentWriteClient = {
    replaceDocument: (connectionId, database, collection, id, replacement) =>
      answer(`replace_document ${stringifyJson({ connectionId, database, collection, id, replacement })}`),
    insertRow: (connectionId, database, table, data) => answer(`insert_row ${stringifyJson({ connectionId, database, table, data })}`),
  };
  return { client, sent };
}

describe("the document editor's text", () => {
  it("holds the row's fields in column order, leaves out absent ones, keeps big integers exact", () => {
    expect(documentText(page, 0)).toBe(
      '{\n  "_id": {\n    "$oid": "65a1f0c2b3d4e5f601234567"\n  },\n  "name": "Ada",\n  "big": 9007199254740993,\n' +
        '  "nested": {\n    "a": {\n      "b": [\n        1,\n        2\n      ]\n    }\n  }\n}',
    );
    expect(rowDocumentId(page, 0)).toEqual(OID);
  });
});

describe("field order", () => {
  const digits = { ...page, columns: [column("_id", true), column("b"), column("2"), column("1")], rows: replyRows([[7, "x", "two", "one"]]) };

  it("the editor's text keeps the stored order of names made of digits", () => {
    expect(documentText(digits, 0)).toBe('{\n  "_id": 7,\n  "b": "x",\n  "2": "two",\n  "1": "one"\n}');
  });

  it("a saved or inserted document keeps the order the text gives", async () => {
    const { client, sent } = fakeClient();
    expect(await saveDocument(client, target, 7, '{"b": "y", "_id": 7, "2": "two", "1": "one"}')).toBeNull();
    expect(await insertDocument(client, target, '{"z": 1, "10": 2, "9": 3}')).toBeNull();
    expect(sent).toEqual([
      'replace_document {"connectionId":"c1","database":"shop","collection":"people","id":{"_id":7},"replacement":{"b":"y","2":"two","1":"one"}}',
      'insert_row {"connectionId":"c1","database":"shop","table":"people","data":{"z":1,"10":2,"9":3}}',
    ]);
  });
});

describe("saving a document", () => {
  const edited = (change: (doc: Record<string, JsonValue>) => void) => {
    const doc = parseJson(documentText(page, 0)) as Record<string, JsonValue>;
    change(doc);
    return stringifyJson(doc, 2);
  };
  const cases: [string, string, string | null, string | null][] = [
    ["replaces by the row's _id, the rest in order, digits exact", edited((doc) => (doc.name = "Grace")), null,
      'replace_document {"connectionId":"c1","database":"shop","collection":"people","id":{"_id":{"$oid":"65a1f0c2b3d4e5f601234567"}},' +
        '"replacement":{"name":"Grace","big":9007199254740993,"nested":{"a":{"b":[1,2]}}}}'],
    ["an _id spaced differently is the same _id", '{"name": "x", "_id": {  "$oid" : "65a1f0c2b3d4e5f601234567" }}', null,
      'replace_document {"connectionId":"c1","database":"shop","collection":"people","id":{"_id":{"$oid":"65a1f0c2b3d4e5f601234567"}},"replacement":{"name":"x"}}'],
    ["a changed _id is refused, nothing sent", edited((doc) => (doc._id = { $oid: "65a1f0c2b3d4e5f601234568" })),
      "Save failed — the _id field cannot be changed (it identifies which document to replace).", null],
    ["an _id turned into its hex text is refused", edited((doc) => (doc._id = "65a1f0c2b3d4e5f601234567")),
      "Save failed — the _id field cannot be changed (it identifies which document to replace).", null],
    ["a removed _id is refused", edited((doc) => delete doc._id),
      "Save failed — the document must keep its _id field (it identifies which document to replace).", null],
    ["an array is not a document", '[{"_id": 1}]', "Save failed — a MongoDB document must be a JSON object.", null],
    ["null is not a document", "null", "Save failed — a MongoDB document must be a JSON object.", null],
    ["text that is not JSON", '{"_id": ', "Save failed — invalid JSON: ", null],
  ];
  it.each(cases)("%s", async (_, text, failure, line) => {
    const { client, sent } = fakeClient();
    const outcome = await saveDocument(client, target, rowDocumentId(page, 0), text);
    if (failure === null) expect(outcome).toBeNull();
    else expect(outcome?.startsWith(failure)).toBe(true);
    expect(sent).toEqual(line === null ? [] : [line]);
  });

  it("a row without an _id names no document: refused, nothing sent", async () => {
    const { client, sent } = fakeClient();
    expect(await saveDocument(client, target, undefined, '{"_id": 1}')).toBe(
      "Save failed — the document must keep its _id field (it identifies which document to replace).",
    );
    expect(sent).toEqual([]);
  });

  it("an _id without a JSON form goes back in the exact form the reply held, the shown values with it", async () => {
    const odd = queryResultOf(
      `{"ok": true, "value": {"columns": [], "rows": [[{"$binary": {"base64": "c//SZESzTGmQ6OfR38A11A==", "subType": "04"}},
        {"$date": "1815-12-10T00:00:00Z"}, "Timestamp { time: 5, increment: 6 }"]], "affectedRows": 0, "executionTimeMs": 1}}`,
    );
    odd.columns = [column("_id", true), column("born"), column("ts")];
    const { client, sent } = fakeClient();
    const text = documentText(odd, 0).replace("12-10", "12-11");
    expect(await saveDocument(client, target, rowDocumentId(odd, 0), text)).toBeNull();
    expect(sent).toEqual([
      'replace_document {"connectionId":"c1","database":"shop","collection":"people",' +
        '"id":{"_id":{"$binary":{"base64":"c//SZESzTGmQ6OfR38A11A==","subType":"04"}}},' +
        '"replacement":{"born":{"$date":"1815-12-11T00:00:00Z"},"ts":"Timestamp { time: 5, increment: 6 }"}}',
    ]);
  });

  it("a refusal of the core is shown after the prefix", async () => {
    const { client } = fakeClient("Database error: No document matched the supplied _id");
    expect(await saveDocument(client, target, 7, '{"_id": 7, "a": 1}')).toBe("Save failed: Database error: No document matched the supplied _id");
  });

  it("a big integer _id must match to its last digit", async () => {
    const { client, sent } = fakeClient();
    const rowId = new ExactNumber("9223372036854775807");
    expect(await saveDocument(client, target, rowId, '{"_id": 9223372036854775806}')).toContain("cannot be changed");
    expect(await saveDocument(client, target, rowId, '{"_id": 9223372036854775807, "n": 1}')).toBeNull();
    expect(sent).toEqual(['replace_document {"connectionId":"c1","database":"shop","collection":"people","id":{"_id":9223372036854775807},"replacement":{"n":1}}']);
  });
});

describe("inserting a document", () => {
  const cases: [string, string, string | undefined, string | null, string | null][] = [
    ["sends the parsed object unchanged, a typed _id and big integers included", '{"_id": 5, "n": 18446744073709551615, "d": {"$date": "2024-01-02T03:04:05Z"}}',
      undefined, null, 'insert_row {"connectionId":"c1","database":"shop","table":"people","data":{"_id":5,"n":18446744073709551615,"d":{"$date":"2024-01-02T03:04:05Z"}}}'],
    ["an empty object is a document", "{\n  \n}", undefined, null, 'insert_row {"connectionId":"c1","database":"shop","table":"people","data":{}}'],
    ["an array is refused", "[]", undefined, "Insert failed — a MongoDB document must be a JSON object.", null],
    ["text that is not JSON", "{", undefined, "Insert failed — invalid JSON: ", null],
    ["a refusal of the core", '{"_id": 5}', "Database error: E11000 duplicate key", "Insert failed: Database error: E11000 duplicate key",
      'insert_row {"connectionId":"c1","database":"shop","table":"people","data":{"_id":5}}'],
  ];
  it.each(cases)("%s", async (_, text, refusal, failure, line) => {
    const { client, sent } = fakeClient(refusal);
    const outcome = await insertDocument(client, target, text);
    if (failure === null) expect(outcome).toBeNull();
    else expect(outcome?.startsWith(failure)).toBe(true);
    expect(sent).toEqual(line === null ? [] : [line]);
  });
});

describe("what the tab allows", () => {
  const tab = (mode: "query" | "table", tableName?: string) => ({ mode, connectionId: "c1", database: "shop", tableName });
  const noKey: QueryResult = { ...page, columns: page.columns.map((entry) => ({ ...entry, isPrimaryKey: false })) };
  const cases: [string, ReturnType<typeof tab>, boolean, QueryResult, { canEdit: boolean; canInsert: boolean; editorReadOnly: boolean }][] = [
    ["a MongoDB collection tab", tab("table", "people"), true, page, { canEdit: true, canInsert: true, editorReadOnly: false }],
    ["a MongoDB result without key columns", tab("table", "people"), true, noKey, { canEdit: false, canInsert: true, editorReadOnly: true }],
    ["a MongoDB query tab", tab("query"), true, page, { canEdit: false, canInsert: false, editorReadOnly: true }],
    ["a SQL table in document view", tab("table", "people"), false, page, { canEdit: false, canInsert: false, editorReadOnly: false }],
  ];
  it.each(cases)("%s", (_, facts, isMongo, result, expected) => expect(documentAbilities(facts, isMongo, result)).toEqual(expected));

  it("a write needs the connection, database and collection", () => {
    expect(documentTarget(tab("table", "people"))).toEqual(target);
    expect(documentTarget(tab("query"))).toBeNull();
    expect(documentTarget({ ...tab("table", "people"), database: undefined })).toBeNull();
  });
});
