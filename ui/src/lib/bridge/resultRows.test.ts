// Cells read from a reply's text, exact numbers kept, and the rows holder.
import { describe, expect, it } from "vitest";
import { ExactNumber, parseJson, stringifyJson } from "./exactJson";
import { queryResultOf } from "./queryReply";
import { rowsInText, rowsOf, type CellReader } from "./resultRows";
import type { JsonValue } from "./types";
import { valueToText } from "../cells/valueText";

// A reply as the core writes it around `rows` (a JSON array text).
const reply = (rows: string, extra = "") =>
  `{"ok":true,"value":{"affectedRows":0,"columns":[{"name":"a","dataType":"text","isNullable":true,"isPrimaryKey":false}],` +
  `"executionTimeMs":2${extra},"rows":${rows}}}`;

// What the page read from the same text before rows were held in it.
const decodedAtOnce = (text: string) => (parseJson(text) as { value: { rows: JsonValue[][] } }).value.rows;

describe("cells read from the reply text", () => {
  const cases: [string, string][] = [
    ["null, booleans and plain numbers", "[null,true,false,0,-0,12,-3.5,1e3,2E-2,1.50,1e+21,1e400,-1.5e-7,0.1]"],
    ["text with escapes", String.raw`["say \"hi\"","back\\slash","tab\there","line\nbreak\r\n","\\","\"","\/"]`],
    ["text ending in an escaped backslash", String.raw`["ends\\","\\\\",""]`],
    ["non-ASCII, raw and escaped", String.raw`["Straße","日本語","😀","\u00e9\u65e5\ud83d\ude00","\u0000nul"]`],
    ["exact numbers past 2^53", "[18446744073709551615,-9223372036854775808,9007199254740993,12345678.123456789,9007199254740991]"],
    ["long digits inside text stay text", '["18446744073709551615","[1,18446744073709551615]"]'],
    ["nested JSON with exact numbers and digit names", '[{"b":[1,{"c":18446744073709551615}],"2":"two","1":null},[[],{}],{"$oid":"65a1"}]'],
    ["brackets and commas inside strings", '["],[","}{","a,b",{"k":"]"}]'],
    ["binary and absent markers", '["[Binary]","[Binary Set]","(binary data: cannot be shown or edited here)","0x0aff",{"$undefined":true}]'],
    ["white space between tokens", ' [ 1 , "a" ,\n\t{ "x" : [ 2 ] } , null ] '],
    ["an empty row", "[]"],
  ];

  it.each(cases)("%s", (_, row) => {
    const text = reply(`[${row},${row}]`);
    const rows = queryResultOf(text).rows;
    expect(rows.length).toBe(2);
    expect(rows.row(1)).toEqual(decodedAtOnce(text)[1]);
    expect([...rows]).toEqual(decodedAtOnce(text));
  });

  // What readCells hands over, checked against the row as decoded at once:
  // a span must be exactly the text the cell shows (and, for a token, its
  // JSON). The holder is fresh, so the row comes from the text.
  const cellsRead = (text: string, index: number, count: number, rows = queryResultOf(text).rows) => {
    const seen: string[] = [];
    const decoded = decodedAtOnce(text)[index];
    const reader: CellReader = {
      string: (from, start, end) => {
        expect(from.slice(start, end)).toBe(decoded[seen.length]);
        seen.push("string");
      },
      token: (from, start, end) => {
        const cell = decoded[seen.length];
        expect(from.slice(start, end)).toBe(valueToText(cell));
        expect(from.slice(start, end)).toBe(stringifyJson(cell));
        seen.push("token");
      },
      value: (value) => {
        expect(value).toEqual(decoded[seen.length] ?? null);
        seen.push("value");
      },
    };
    rows.readCells(index, count, reader);
    return seen;
  };

  it.each(cases)("%s, read cell by cell", (_, row) => {
    const text = reply(`[${row},${row}]`);
    const length = (parseJson(row) as JsonValue[]).length;
    expect(cellsRead(text, 1, Infinity)).toHaveLength(length);
    expect(cellsRead(text, 1, length + 2).slice(length)).toEqual(["value", "value"]);
    expect(cellsRead(text, 0, 1)).toHaveLength(1);
    expect(cellsRead(text, 0, Infinity, rowsOf(decodedAtOnce(text)))).toEqual(Array(length).fill("value"));
  });

  it("gives plain text and integers as spans, and decodes what they are not", () => {
    const text = reply(String.raw`[["a","b\"c",0,-0,7,-12,1.5,true,false,null,18446744073709551615,{"x":1}]]`);
    const kinds = ["string", "value", "token", "value", "token", "token", "value", "token", "token", "value", "token", "value"];
    expect(cellsRead(text, 0, Infinity)).toEqual(kinds);
    // A row the grid keeps is read from its array.
    const rows = queryResultOf(text).rows;
    rows.row(0);
    expect(cellsRead(text, 0, Infinity, rows)).toEqual(Array(kinds.length).fill("value"));
  });

  // A finite count past the row's end must not pad a row the reader stopped.
  it.each([Infinity, 5])("stops at the first call that returns true (count %s)", (count) => {
    const rows = queryResultOf(reply('[["a",1,null]]')).rows;
    const calls: string[] = [];
    rows.readCells(0, count, { string: () => calls.push("string") > 0, token: () => calls.push("token") > 0, value: () => calls.push("value") > 0 });
    expect(calls).toEqual(["string"]);
  });

  it("keeps digits a double would round as ExactNumber, others as numbers", () => {
    const rows = queryResultOf(reply("[[18446744073709551615,9007199254740991,1.5]]")).rows;
    expect(rows.cell(0, 0)).toEqual(new ExactNumber("18446744073709551615"));
    expect(rows.cell(0, 1)).toBe(9007199254740991);
    expect(rows.cell(0, 2)).toBe(1.5);
  });
});

describe("the rows holder", () => {
  it("gives the same array for a row while it is in use, and nothing past the rows", () => {
    const rows = queryResultOf(reply('[[1,"a"],[2,"b"]]')).rows;
    expect(rows.row(0)).toBe(rows.row(0));
    expect(rows.row(2)).toBeUndefined();
    expect(rows.row(-1)).toBeUndefined();
    expect(rows.cell(1, 5)).toBeUndefined();
  });

  it("reads every row in order without pushing out the kept ones", () => {
    const count = 5000;
    const text = reply(JSON.stringify(Array.from({ length: count }, (_, index) => [index, `row ${index}`])));
    const rows = queryResultOf(text).rows;
    expect(rows.length).toBe(count);
    const first = rows.row(0);
    expect([...rows]).toEqual(Array.from({ length: count }, (_, index) => [index, `row ${index}`]));
    expect(rows.row(0)).toBe(first);
    expect(rows.row(count - 1)).toEqual([count - 1, `row ${count - 1}`]);
  });

  it("keeps the other members of the result as decoded", () => {
    const result = queryResultOf(reply("[]", ',"extra":18446744073709551615'));
    expect(result.rows.length).toBe(0);
    expect(result.columns).toEqual([{ name: "a", dataType: "text", isNullable: true, isPrimaryKey: false }]);
    expect(result.executionTimeMs).toBe(2);
    expect((result as unknown as { extra: unknown }).extra).toEqual(new ExactNumber("18446744073709551615"));
  });

  it("finds where each row starts in a longer text", () => {
    const text = 'x [[1],["a]"]] y';
    const { rows, end } = rowsInText(text, 2);
    expect([...rows]).toEqual([[1], ["a]"]]);
    expect(text.slice(end)).toBe(" y");
  });
});

describe("replies of another shape", () => {
  const thrown = (text: string) => {
    try {
      queryResultOf(text);
    } catch (reason) {
      return reason;
    }
    return "nothing thrown";
  };
  const cases: [string, string, string][] = [
    ["a failure rejects with its text", '{"ok":false,"error":"Database error: no such table"}', "Database error: no such table"],
    ["an unterminated row", reply('[[1,"a]]'), "Malformed reply from the native bridge: not JSON"],
    ["an unclosed rows array", reply("[[1]").slice(0, -2), "Malformed reply from the native bridge: not JSON"],
    ["text after the envelope", `${reply("[[1]]")} x`, "Malformed reply from the native bridge: not JSON"],
    ["no ok flag", '{"value":{"rows":[[1]]}}', "Malformed reply from the native bridge: no ok flag"],
  ];

  it.each(cases)("%s", (_, text, error) => expect(thrown(text)).toBe(error));

  it("a result without rows reads as one with none", () => {
    expect(queryResultOf('{"ok":true,"value":{"columns":[],"affectedRows":3,"executionTimeMs":1}}').rows.length).toBe(0);
  });

  it("a repeated rows member counts as JSON.parse counts it: the last one", () => {
    const rows = queryResultOf('{"ok":true,"value":{"rows":[[1]],"rows":[[2],[3]]}}').rows;
    expect([...rows]).toEqual([[2], [3]]);
  });
});
