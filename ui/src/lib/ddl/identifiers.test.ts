// The identifier rule the page checks before it sends a name, in the core's
// own words.
import { describe, expect, it } from "vitest";
import { firstIdentifierProblem, identifierProblem } from "./identifiers";

describe("the core's identifier rule", () => {
  it.each<[string, string, string | null]>([
    ["letters of any script, digits, space, # $ - _", "Tabela ção 1#$-_ ٣ 名前", null],
    ["a backtick", "Tabela ção `x` ", 'Invalid input: table name contains illegal character \'`\': "Tabela ção `x` "'],
    ["a dot", "a.b", 'Invalid input: table name contains illegal character \'.\': "a.b"'],
    ["a single quote, escaped in its quotes", "o'b", 'Invalid input: table name contains illegal character \'\\\'\': "o\'b"'],
    ["a double quote, escaped in the name's quotes", 'say "x"', 'Invalid input: table name contains illegal character \'"\': "say \\"x\\""'],
    ["a line break", "a\nb", 'Invalid input: table name contains illegal character \'\\n\': "a\\nb"'],
    ["an invisible joiner", "a\u200db", 'Invalid input: table name contains illegal character \'\\u{200d}\': "a\\u{200d}b"'],
    ["an emoji, one character", "t😀", 'Invalid input: table name contains illegal character \'😀\': "t😀"'],
    ["empty", "", "Invalid input: table name is empty"],
    ["128 bytes", "é".repeat(64), null],
    ["129 bytes", "é".repeat(64) + "a", "Invalid input: table name is too long (>128 chars)"],
  ])("%s", (_, name, expected) => expect(identifierProblem("mariadb", name, "table")).toBe(expected));

  it("is the same for every SQL driver and names the column label", () => {
    for (const driver of ["mysql", "postgres", "cockroachdb", "sqlite", "sqlserver", "tidb"] as const) {
      expect(identifierProblem(driver, "a;b", "column")).toBe('Invalid input: column name contains illegal character \';\': "a;b"');
    }
  });

  it("takes any name where the driver writes no SQL", () => {
    for (const driver of ["mongodb", "redis", "dynamodb"] as const) expect(identifierProblem(driver, "a.b`c", "table")).toBeNull();
  });

  it("reports the first refused name in order", () => {
    expect(firstIdentifierProblem("postgres", [["ok", "table"], ["bad.one", "column"], ["bad`two", "column"]])).toBe(
      'Invalid input: column name contains illegal character \'.\': "bad.one"',
    );
    expect(firstIdentifierProblem("postgres", [["ok", "table"], ["fine too", "column"]])).toBeNull();
  });
});
