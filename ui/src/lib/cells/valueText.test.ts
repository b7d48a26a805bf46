// A cell's shown text for each kind, edit texts read back, and JSON laid out.
import { describe, expect, it } from "vitest";
import { ExactNumber, parseJson } from "../bridge/exactJson";
import { DRAWN_TEXT_LIMIT, drawnText, editTextToValue, formatIfJson, holdsText, isAbsentMarker, valueToText } from "./valueText";

describe("isAbsentMarker", () => {
  const cases: [string, unknown, boolean][] = [
    ["the marker", { $undefined: true }, true],
    ["with a second member", { $undefined: true, a: 1 }, false],
    ["with false", { $undefined: false }, false],
    ["with the text true", { $undefined: "true" }, false],
    ["an array", [true], false],
    ["null", null, false],
  ];
  it.each(cases)("%s", (_, value, expected) => expect(isAbsentMarker(value)).toBe(expected));
});

describe("valueToText per kind", () => {
  const cases: [string, unknown, string][] = [
    ["null", null, ""],
    ["missing", undefined, ""],
    ["the absent marker", { $undefined: true }, ""],
    ["an integer", 42, "42"],
    ["a negative decimal", -0.5, "-0.5"],
    ["a large double", 1e21, "1e+21"],
    ["a big integer", new ExactNumber("18446744073709551615"), "18446744073709551615"],
    ["a big integer inside JSON", parseJson('{"n":18446744073709551615}'), '{"n":18446744073709551615}'],
    ["true", true, "true"],
    ["false", false, "false"],
    ["a nested object, compact", { a: { b: [1, "x"] }, c: null }, '{"a":{"b":[1,"x"]},"c":null}'],
    ["an ObjectId cell", { $oid: "65f0a1b2c3d4e5f601234567" }, '{"$oid":"65f0a1b2c3d4e5f601234567"}'],
    ["a text", "plain text", "plain text"],
    ["binary as the driver's text", "\\xdeadbeef", "\\xdeadbeef"],
    ["a date as the driver's text", "2024-02-29T13:45:00Z", "2024-02-29T13:45:00Z"],
  ];
  it.each(cases)("%s", (_, value, expected) => expect(valueToText(value)).toBe(expected));
});

describe("editTextToValue", () => {
  // A column that holds text stores what is typed; NULL comes only from Set
  // NULL (the edit null). Where no text can be stored, the empty text and the
  // word null mean NULL.
  const cases: [string, string | null, string, string | null][] = [
    ["Set NULL on a text column", null, "text", null],
    ["the empty text on a text column", "", "text", ""],
    ["the word null on a text column", "null", "character varying", "null"],
    ["the surname Null", "Null", "varchar", "Null"],
    ["NULL in capitals", "NULL", "nvarchar", "NULL"],
    ["the empty text where the type is not declared (SQLite)", "", "", ""],
    ["the empty text in a JSON column", "", "jsonb", ""],
    ["a type this page does not know", "", "tsvector", ""],
    ["the empty text on a uuid", "", "uuid", null],
    ["the empty text on a SQL Server uniqueidentifier", "", "uniqueidentifier", null],
    ["the empty text on an integer", "", "integer", null],
    ["the word null on a number", "NULL", "DECIMAL(10,2)", null],
    ["the empty text on a SQLite BIGINT UNSIGNED", "", "BIGINT UNSIGNED", null],
    ["the empty text on a SQLite type naming INT", "", "MEDIUMINTEGER", null],
    ["the empty text on a moment", "", "timestamp with time zone", null],
    ["the empty text on a date", "", "DATE", null],
    ["the empty text on a truth value", "", "boolean", null],
    ["Set NULL on a number", null, "integer", null],
    ["a number typed", "42", "integer", "42"],
    [" null with a space on a number", " null", "integer", " null"],
    ["none on a date", "none", "date", "none"],
  ];
  it.each(cases)("%s", (_, text, dataType, expected) => expect(editTextToValue(text, dataType)).toBe(expected));

  it("takes a column of no known type as one that holds text", () => {
    expect(holdsText(undefined)).toBe(true);
    expect(holdsText("point")).toBe(true);
  });
});

describe("formatIfJson", () => {
  const cases: [string, string, [string, boolean]][] = [
    ["a brace followed by letters", "{abc", ["{abc", false]],
    ["a plain text", "hello {}", ["hello {}", false]],
    ["a compact object with spaces around", '  {"a":1,"b":[2]}  ', ['{\n  "a": 1,\n  "b": [\n    2\n  ]\n}', true]],
    ["an empty object over three lines", "{\n\n}", ["{}", true]],
    ["an array", "[1,2]", ["[\n  1,\n  2\n]", true]],
    ["a big integer keeps its digits", '{"id":18446744073709551615}', ['{\n  "id": 18446744073709551615\n}', true]],
    ["a number alone is no JSON document here", "42", ["42", false]],
  ];
  it.each(cases)("%s", (_, text, expected) => expect(formatIfJson(text)).toEqual(expected));
});

describe("drawnText", () => {
  const at = DRAWN_TEXT_LIMIT;
  const cases: [string, string, string][] = [
    ["a short text as it is", "abc", "abc"],
    ["a text of the limit as it is", "x".repeat(at), "x".repeat(at)],
    ["a longer text cut at the limit", "x".repeat(1_000_000), `${"x".repeat(at)}…`],
    ["never half a surrogate pair", `${"x".repeat(at - 1)}😀😀`, `${"x".repeat(at - 1)}…`],
  ];
  it.each(cases)("%s", (_name, text, drawn) => expect(drawnText(text)).toBe(drawn));
});
