// Exact JSON: every digit kept through a parse and a write, and what plain
// JSON does with the same values.
import { describe, expect, it } from "vitest";
import { ExactNumber, isExactNumber, JsonMembers, parseJson, parseJsonInOrder, stringifyJson } from "./exactJson";

const exact = (text: string) => new ExactNumber(text);

describe("parseJson keeps every digit", () => {
  const cases: [string, string, unknown][] = [
    ["2^53 - 1 stays a number", "[9007199254740991]", [9007199254740991]],
    ["2^53 is exact as a double", "[9007199254740992]", [9007199254740992]],
    ["2^53 + 1", "[9007199254740993]", [exact("9007199254740993")]],
    ["2^64 - 1", '{"id":18446744073709551615}', { id: exact("18446744073709551615") }],
    ["the most negative 64-bit integer", "[-9223372036854775808]", [exact("-9223372036854775808")]],
    ["a negative past 2^53", "[-9007199254740993]", [exact("-9007199254740993")]],
    ["a decimal a double rounds", "[12345678901234567.25]", [exact("12345678901234567.25")]],
    ["a short decimal with a long fraction", "[0.12345678901234567890]", [exact("0.12345678901234567890")]],
    ["a double's own shortest text", "[0.30000000000000004]", [0.30000000000000004]],
    ["digits a double rounds on both sides of the point", "[12345678.123456789]", [exact("12345678.123456789")]],
    ["a 20-digit integer with a 9-digit fraction", "[12345678901234567890.123456789]",
      [exact("12345678901234567890.123456789")]],
    ["sixteen digits around a point that survive", "[1234567890.1234567]", [1234567890.1234567]],
    ["a date-like string of digits and dots", '["2024.01.01.1234567890"]', ["2024.01.01.1234567890"]],
    ["an exponent form that survives", "[1.2345678901234566e+25]", [1.2345678901234566e25]],
    ["an exponent form a double rounds", "[1.2345678901234567e+25]", [exact("1.2345678901234567e+25")]],
    ["digits inside a string", '["18446744073709551615"]', ["18446744073709551615"]],
    ["digits after an escaped quote", '["say \\"18446744073709551615\\""]', ['say "18446744073709551615"']],
    ["a string ending in a backslash before a number", '["a\\\\",18446744073709551615]', ["a\\", exact("18446744073709551615")]],
    ["digits between commas inside a string", '["a,18446744073709551615,b",18446744073709551615]',
      ["a,18446744073709551615,b", exact("18446744073709551615")]],
    ["digits after a colon inside a string", '{"k":"x: 18446744073709551615}"}', { k: "x: 18446744073709551615}" }],
    ["a text that is only a big number", "18446744073709551615", exact("18446744073709551615")],
    ["white space around", '{ "a" :\n 18446744073709551615 \n}', { a: exact("18446744073709551615") }],
    ["a key made of digits", '{"18446744073709551615":1}', { "18446744073709551615": 1 }],
    ["nested beside small numbers", '{"a":[1,{"b":18446744073709551615}],"c":2.5}',
      { a: [1, { b: exact("18446744073709551615") }], c: 2.5 }],
    ["a string that looks like the marker", '["\\u0000exact1", 18446744073709551615]', ["\u0000exact1", exact("18446744073709551615")]],
    ["an exponent past a double's range", '{"big": 1e400, "small": -2.5E-400}', { big: exact("1e400"), small: exact("-2.5E-400") }],
    ["a text that is only such a number", "1e400", exact("1e400")],
    ["a three-digit exponent a double prints back", "[1e+100]", [1e100]],
    ["such an exponent inside a string", '["x 1e400"]', ["x 1e400"]],
  ];
  it.each(cases)("%s", (_, text, expected) => {
    expect(parseJson(text)).toEqual(expected);
  });

  it("rejects what JSON.parse rejects", () => {
    for (const text of ["", "{", "[18446744073709551615", "[01]"]) expect(() => parseJson(text)).toThrow();
  });
});

describe("stringifyJson", () => {
  const cases: [string, unknown, number, string][] = [
    ["an exact number as bare digits", { id: exact("18446744073709551615") }, 0, '{"id":18446744073709551615}'],
    ["small values as JSON.stringify writes them", [1, "a\"b", true, null, 2.5], 0, '[1,"a\\"b",true,null,2.5]'],
    ["undefined members left out", { a: undefined, b: 1 }, 0, '{"b":1}'],
    ["two-space indentation", { a: [1, exact("9007199254740993")], b: {} }, 2,
      '{\n  "a": [\n    1,\n    9007199254740993\n  ],\n  "b": {}\n}'],
  ];
  it.each(cases)("%s", (_, value, indent, expected) => {
    expect(stringifyJson(value, indent)).toBe(expected);
  });

  it("writes back what parseJson read, digit for digit", () => {
    const text = '{"k":[-18446744073709551615,0.12345678901234567890,"x",null]}';
    expect(stringifyJson(parseJson(text))).toBe(text);
  });

  it("matches JSON.stringify on values without exact numbers", () => {
    const value = { s: "é\n\u0001", n: [0, -1.5e-7, 1e21], o: { nested: [[], {}] } };
    expect(stringifyJson(value)).toBe(JSON.stringify(value));
    expect(stringifyJson(value, 2)).toBe(JSON.stringify(value, null, 2));
  });

  it("plain JSON.stringify writes an exact number as its digits in a string", () => {
    expect(JSON.stringify([exact("18446744073709551615")])).toBe('["18446744073709551615"]');
    expect(isExactNumber(parseJson("[18446744073709551615]") as unknown[])).toBe(false);
  });
});

describe("object members in their own order", () => {
  const inOrder = (text: string) => {
    const value = parseJsonInOrder(text);
    return value instanceof JsonMembers ? value.entries.map(([name, member]) => [name, stringifyJson(member)]) : value;
  };
  it.each<[string, string, unknown]>([
    ["names of digits stay where the text puts them", '{"b": 1, "2": 2, "1": 3}', [["b", "1"], ["2", "2"], ["1", "3"]]],
    ["nested values are skipped whole, strings with brackets and escaped quotes too",
      String.raw`{ "z" : {"x": [1, {"y": "}]\\", "w": "\""}]}, "s": "a\"}b", "0": [] ,"n":null}`,
      [["z", String.raw`{"x":[1,{"y":"}]\\","w":"\""}]}`], ["s", String.raw`"a\"}b"`], ["0", "[]"], ["n", "null"]]],
    ["a repeated name keeps its first place and its last value", '{"a": 1, "5": 2, "a": 3}', [["a", "3"], ["5", "2"]]],
    ["a long integer keeps its digits", '{"9": 18446744073709551615, "x": -1.5e3}', [["9", "18446744073709551615"], ["x", "-1500"]]],
    ["an escaped name", '{"\\u0031": true, "a\\"b": false}', [["1", "true"], ['a"b', "false"]]],
    ["an empty object", " { } ", []],
    ["an array is not an object", '[{"2": 1, "1": 2}]', [{ 1: 2, 2: 1 }]],
    ["a scalar", "7", 7],
  ])("%s", (_, text, expected) => expect(inOrder(text)).toEqual(expected));

  it("throws on text that is not JSON, as JSON.parse does", () => {
    expect(() => parseJsonInOrder('{"a": ')).toThrow(SyntaxError);
  });

  it("writes members in their order, nested in plain values and indented", () => {
    const members = new JsonMembers([["b", 1], ["2", { k: [new ExactNumber("12345678901234567890")] }], ["1", null]]);
    expect(stringifyJson(members)).toBe('{"b":1,"2":{"k":[12345678901234567890]},"1":null}');
    expect(stringifyJson({ outer: members }, 2)).toBe('{\n  "outer": {\n    "b": 1,\n    "2": {\n      "k": [\n        12345678901234567890\n      ]\n    },\n    "1": null\n  }\n}');
    expect(stringifyJson(new JsonMembers([]), 2)).toBe("{}");
  });
});
