// The pieces of a CSV or JSON export, repeated names and document cells.
import { describe, expect, it } from "vitest";
import { ExactNumber } from "../../../lib/bridge/exactJson";
import type { JsonValue, QueryResult } from "../../../lib/bridge/types";
import { csvPieces, jsonPieces, resultToCsv, resultToJson } from "./exportBuilders";
import { rowsOf } from "../../../lib/bridge/resultRows";
import { replyRows } from "../../../test/replyRows";
import { queryResultOf } from "../../../lib/bridge/queryReply";
import { rowAsJson } from "../grid/copyFormats";
import { oldTextOf } from "../editing/pendingEdits";
import { documentOf } from "../../documents/documentModel";

const result = (names: string[], rows: JsonValue[][]): QueryResult => ({
  columns: names.map((name) => ({ name, dataType: "text", isNullable: true, isPrimaryKey: false })),
  rows: replyRows(rows),
  affectedRows: 0,
  executionTimeMs: 0,
});

const mixed = result(
  ["id", "name", "doc", "2"],
  Array.from({ length: 40 }, (_, index): JsonValue[] => [
    new ExactNumber(String(9007199254740993n + BigInt(index))),
    index % 3 === 0 ? `a,"b"\r\n${index}` : `n${index}`,
    index % 4 === 0 ? { $undefined: true } : { k: [index, null, { deep: true }] },
    index % 5 === 0 ? null : index * 1.5,
  ]),
);

describe("export pieces", () => {
  // Small pieces cut the text at every row; joined they are the whole text.
  const builders = [
    ["CSV", csvPieces, resultToCsv],
    ["JSON", jsonPieces, resultToJson],
  ] as const;
  describe.each(builders)("%s", (_, pieces, whole) => {
    it.each([1, 50, 1 << 20])("pieces of %i characters join to the whole text", (length) => {
      const cut = [...pieces(mixed, length)];
      expect(cut.join("")).toBe(whole(mixed));
      if (length === 1) expect(cut.length).toBe(mixed.rows.length + 1);
      if (length === 1 << 20) expect(cut.length).toBe(1);
    });
  });

  it("names shared by two columns keep the first place and the later value in every row", () => {
    const shared = result(["id", "x", "id"], [[1, "a", 2], [{ $undefined: true }, "b", 3], [4, "c", { $undefined: true }]]);
    expect(resultToJson(shared)).toBe(
      '[\n  {\n    "id": 2,\n    "x": "a"\n  },\n  {\n    "x": "b",\n    "id": 3\n  },\n  {\n    "id": 4,\n    "x": "c"\n  }\n]',
    );
  });

  it("non-finite numbers are null in JSON and their own text in CSV", () => {
    // No reply brings these; values decoded elsewhere may hold them.
    const odd = { ...result(["a", "b"], []), rows: rowsOf([[Number.NaN, Number.POSITIVE_INFINITY]]) };
    expect(resultToJson(odd)).toBe('[\n  {\n    "a": null,\n    "b": null\n  }\n]');
    expect(resultToCsv(odd)).toBe("a,b\r\nNaN,Infinity");
  });
});

// Document cells as a PostgreSQL reply writes them: the server's JSON text in
// place, white space and long numbers as they stand.
describe("document cells of a reply", () => {
  const reply =
    '{"ok":true,"value":{"columns":[' +
    '{"name":"id","dataType":"INT4","isNullable":false,"isPrimaryKey":true},' +
    '{"name":"doc","dataType":"JSONB","isNullable":true,"isPrimaryKey":false},' +
    '{"name":"raw","dataType":"JSON","isNullable":true,"isPrimaryKey":false}],' +
    '"rows":[[1,{"n": 12345678901234567890123, "a": [1.5, "x"]},[12345678901234567890123,  true]],[2,"text",null]],' +
    '"affectedRows":0,"executionTimeMs":0}}';
  const read = queryResultOf(reply);

  it("are exported as their values with every digit", () => {
    expect(resultToJson(read)).toBe(
      "[\n" +
        '  {\n    "id": 1,\n    "doc": {\n      "n": 12345678901234567890123,\n      "a": [\n        1.5,\n        "x"\n      ]\n    },\n' +
        '    "raw": [\n      12345678901234567890123,\n      true\n    ]\n  },\n' +
        '  {\n    "id": 2,\n    "doc": "text",\n    "raw": null\n  }\n]',
    );
  });

  it("are copied as a row of JSON with their values", () => {
    expect(rowAsJson(read.columns, read.rows.row(0)!)).toBe(
      '{\n  "id": 1,\n  "doc": {\n    "n": 12345678901234567890123,\n    "a": [\n      1.5,\n      "x"\n    ]\n  },\n' +
        '  "raw": [\n    12345678901234567890123,\n    true\n  ]\n}',
    );
  });

  it("are edited as JSON text that keeps every digit", () => {
    expect(oldTextOf(read.rows.cell(0, 1))).toBe('{"n":12345678901234567890123,"a":[1.5,"x"]}');
    expect(oldTextOf(read.rows.cell(0, 2))).toBe("[12345678901234567890123,true]");
  });
});

// A PostgreSQL reply writes a json or jsonb cell as its document's text.
describe("cells that are their documents' texts", () => {
  const reply =
    '{"ok":true,"value":{"columns":[' +
    '{"name":"id","dataType":"INT4","isNullable":false,"isPrimaryKey":true},' +
    '{"name":"doc","dataType":"JSONB","isNullable":true,"isPrimaryKey":false},' +
    '{"name":"raw","dataType":"JSON","isNullable":true,"isPrimaryKey":false}],' +
    '"rows":[[1,"{\\"big\\": 1e400, \\"n\\": 12345678901234567890123}","[1.10,  \\"x\\"]"],[2,"null",null],[3,"\\"5\\"","not json"]],' +
    '"affectedRows":0,"executionTimeMs":0}}';
  const read = queryResultOf(reply);
  const documents = new Set(["doc", "raw"]);

  it("are exported to JSON as their documents, numbers beyond a double as their tokens", () => {
    expect(resultToJson(read, documents)).toBe(
      "[\n" +
        '  {\n    "id": 1,\n    "doc": {\n      "big": 1e400,\n      "n": 12345678901234567890123\n    },\n    "raw": [\n      1.1,\n      "x"\n    ]\n  },\n' +
        '  {\n    "id": 2,\n    "doc": null,\n    "raw": null\n  },\n' +
        '  {\n    "id": 3,\n    "doc": "5",\n    "raw": "not json"\n  }\n]',
    );
  });

  it("are copied as a row of JSON, and drawn in the document view, as their documents", () => {
    expect(rowAsJson(read.columns, read.rows.row(0)!, documents)).toBe(
      '{\n  "id": 1,\n  "doc": {\n    "big": 1e400,\n    "n": 12345678901234567890123\n  },\n  "raw": [\n    1.1,\n    "x"\n  ]\n}',
    );
    expect([...documentOf(read.columns, read.rows.row(2)!, documents)]).toEqual([["id", 3], ["doc", "5"], ["raw", "not json"]]);
    expect(documentOf(read.columns, read.rows.row(1)!, documents).get("doc")).toBeNull();
  });

  it("are their texts in CSV, as psql writes them", () => {
    expect(resultToCsv(read)).toBe('id,doc,raw\r\n1,"{""big"": 1e400, ""n"": 12345678901234567890123}","[1.10,  ""x""]"\r\n2,null,\r\n3,"""5""",not json');
  });
});
