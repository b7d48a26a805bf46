// SQL and MongoDB completion by context, and the reading of SQL text it
// stands on.
import { describe, expect, it } from "vitest";
import type { SchemaNode } from "../../../stores/schemaStore";
import { sortText, type CompletionEntry } from "./entries";
import { MONGO_COMMAND_KEYS, MONGO_OPERATORS, mongoCompletions } from "./mongoCompletion";
import type { CompletionScope } from "./schemaLookups";
import { referencedTables, SQL_KEYWORDS, sqlCompletions, sqlContextWord } from "./sqlCompletion";

const column = (table: string, name: string, dataType: string, isPrimaryKey = false): SchemaNode => ({
  type: "column",
  name,
  table,
  columnInfo: { name, dataType, isNullable: !isPrimaryKey, isPrimaryKey },
});

const table = (name: string, rowCount: number | null, columns?: SchemaNode[], withInfo = true): SchemaNode => ({
  type: "table",
  name,
  ...(withInfo ? { tableInfo: { name, tableType: "BASE TABLE", rowCount } } : {}),
  ...(columns ? { children: columns } : {}),
});

const shop: SchemaNode = {
  type: "database",
  name: "shop",
  children: [
    table("orders", 12, [column("orders", "id", "integer", true), column("orders", "customer_id", "integer"), column("orders", "total", "numeric")]),
    table("customers", null, [column("customers", "id", "integer", true), column("customers", "email", "text")]),
    // Columns not loaded yet, and no table information at all.
    table("notes", null, undefined, false),
  ],
};
const archive: SchemaNode = { type: "database", name: "archive" };

const scope: CompletionScope = { databases: [shop, archive], database: "shop" };
const noDatabase: CompletionScope = { databases: [shop, archive], database: undefined };

// What the editor shows: entries in sort-text order.
const shown = (entries: CompletionEntry[]) => [...entries].sort((a, b) => (sortText(a) < sortText(b) ? -1 : 1));
const labels = (entries: CompletionEntry[]) => shown(entries).map((entry) => entry.label);
const kindsOf = (entries: CompletionEntry[]) => [...new Set(shown(entries).map((entry) => entry.kind))];

// The text before the cursor, which stands at "|".
function sqlAt(text: string, at = scope) {
  const cursor = text.indexOf("|");
  const whole = text.replace("|", "");
  return sqlCompletions(cursor < 0 ? whole : whole.slice(0, cursor), whole, at);
}

describe("SQL completion by context", () => {
  const keywordCount = SQL_KEYWORDS.length;
  it.each([
    { name: "after FROM only the tables", text: "SELECT * FROM |", expected: ["customers", "notes", "orders"] },
    { name: "after FROM while typing", text: "SELECT * FROM cu|", expected: ["customers", "notes", "orders"] },
    { name: "after a two-word JOIN only the tables", text: "SELECT * FROM orders o LEFT JOIN |", expected: ["customers", "notes", "orders"] },
    { name: "after INSERT INTO only the tables", text: "INSERT INTO |", expected: ["customers", "notes", "orders"] },
    { name: "a qualifier by alias: its table's columns, key first", text: "SELECT o.| FROM orders o", expected: ["id", "customer_id", "total"] },
    { name: "a qualifier by AS alias", text: "SELECT c.| FROM customers AS c", expected: ["id", "email"] },
    { name: "a qualifier by table name, any case", text: "SELECT CUSTOMERS.| FROM customers", expected: ["id", "email"] },
    { name: "a qualifier naming nothing known", text: "SELECT x.| FROM orders o", expected: [] },
    { name: "a qualifier of a table without loaded columns", text: "SELECT n.| FROM notes n", expected: [] },
    { name: "inside a quoted text", text: "SELECT * FROM orders WHERE note = 'FROM |", expected: [] },
    { name: "inside a line comment", text: "-- pick FROM |\nSELECT 1", expected: [] },
    { name: "inside a block comment", text: "/* SELECT | */", expected: [] },
  ])("$name", ({ text, expected }) => {
    expect(labels(sqlAt(text))).toEqual(expected);
  });

  it("offers the text again after a closed quote and a closed comment", () => {
    expect(labels(sqlAt("SELECT 'it''s' /* x */ FROM |"))).toEqual(["customers", "notes", "orders"]);
  });

  it("after SELECT: columns, then tables, then keywords; no databases", () => {
    const entries = shown(sqlAt("SELECT |"));
    expect(entries.slice(0, 4).map((entry) => [entry.label, entry.kind, entry.rank])).toEqual([
      ["customer_id", "field", 0],
      ["email", "field", 0],
      ["id", "key", 0],
      ["total", "field", 0],
    ]);
    expect(entries.slice(4, 7).map((entry) => entry.kind)).toEqual(["struct", "struct", "struct"]);
    expect(entries.some((entry) => entry.kind === "module")).toBe(false);
    expect(entries.filter((entry) => entry.kind === "keyword")).toHaveLength(keywordCount);
  });

  it("after ORDER BY the columns of the named table come first", () => {
    const entries = shown(sqlAt("SELECT * FROM customers ORDER BY |"));
    expect(entries.slice(0, 2).map((entry) => [entry.label, entry.rank])).toEqual([
      ["email", 0],
      ["id", 0],
    ]);
    expect(entries.map((entry) => entry.label)).not.toContain("total");
  });

  it("after WHERE the columns of both joined tables, each name once", () => {
    const columns = sqlAt("SELECT * FROM orders JOIN customers WHERE |").filter((entry) => entry.rank === 0);
    expect(columns.map((entry) => [entry.label, entry.detail])).toEqual([
      ["id", "integer"],
      ["customer_id", "integer"],
      ["total", "numeric"],
      ["email", "text"],
    ]);
  });

  it("in the general context: tables, then databases and columns in one rank, then keywords", () => {
    const entries = shown(sqlAt("SELECT * FROM orders o |"));
    const ranks = new Map(entries.map((entry) => [`${entry.kind}:${entry.label}`, entry.rank]));
    expect(ranks.get("struct:orders")).toBe(1);
    expect(ranks.get("module:archive")).toBe(2);
    expect(ranks.get("field:total")).toBe(2);
    expect(ranks.get("keyword:SELECT")).toBe(3);
  });

  it("columns of every table carry the table's name when the text names none, each name once from its first table", () => {
    const entries = sqlAt("|");
    expect(entries.find((candidate) => candidate.label === "email")).toMatchObject({ kind: "field", detail: "text (customers)", rank: 2 });
    expect(entries.filter((candidate) => candidate.label === "id")).toEqual([
      { label: "id", kind: "key", detail: "integer (orders)", rank: 2 },
    ]);
  });

  it("with no database on the tab: keywords and database names only", () => {
    expect(kindsOf(sqlAt("|", noDatabase))).toEqual(["module", "keyword"]);
    expect(sqlAt("SELECT * FROM |", noDatabase)).toEqual([]);
  });

  it.each([
    { table: "orders", detail: "BASE TABLE (~12 rows)" },
    { table: "customers", detail: "BASE TABLE" },
    { table: "notes", detail: "table" },
  ])("the detail of $table is $detail", ({ table: name, detail }) => {
    expect(sqlAt("SELECT * FROM |").find((entry) => entry.label === name)?.detail).toBe(detail);
  });

  it("sort texts are the rank digit and the label", () => {
    expect(sortText({ label: "orders", kind: "struct", detail: "", rank: 0 })).toBe("0orders");
  });
});

describe("SQL text reading", () => {
  it.each([
    { text: "SELECT * FROM orders o JOIN customers c ON o.customer_id = c.id", expected: [["orders", "o"], ["customers", "c"]] },
    { text: "SELECT * FROM a JOIN b WHERE x", expected: [["a", "a"], ["b", "b"]] },
    { text: "select * from `orders` as o", expected: [["orders", "o"]] },
    { text: 'SELECT * FROM "orders" WHERE 1', expected: [["orders", "orders"]] },
    { text: "SELECT * FROM [orders] LEFT JOIN x ON 1", expected: [["orders", "orders"], ["x", "x"]] },
    { text: "SELECT * FROM public.orders", expected: [["public", "public"]] },
    { text: "SELECT * FROM a; SELECT * FROM a", expected: [["a", "a"]] },
  ])("$text", ({ text, expected }) => {
    expect(referencedTables(text).map((pair) => [pair.table, pair.alias])).toEqual(expected);
  });

  it.each([
    { before: "SELECT * FROM ", expected: "FROM" },
    { before: "SELECT * FROM ord", expected: "FROM" },
    { before: "select * from t order by ", expected: "ORDER BY" },
    { before: "SELECT * FROM a LEFT JOIN ", expected: "LEFT JOIN" },
    { before: "SELECT", expected: null },
    { before: "   ", expected: null },
    { before: "SELECT a, ", expected: "A," },
  ])("the context word of '$before' is $expected", ({ before, expected }) => {
    expect(sqlContextWord(before)).toBe(expected);
  });
});

describe("MongoDB completion", () => {
  const mongo = (before: string, at = scope) => mongoCompletions(before, at);
  const keys = MONGO_COMMAND_KEYS.map((key) => key.label);
  const byName = (names: string[]) => [...names].sort();

  it.each([
    { name: "after the quote opening find's value: the collections", before: '{"find": "', expected: ["customers", "notes", "orders"] },
    { name: "while typing find's value", before: '{"find": "or', expected: ["customers", "notes", "orders"] },
    { name: "after db's quote: the databases", before: '{"find": "orders", "db": "', expected: ["archive", "shop"] },
    { name: "after a quote and a dollar: the operators", before: '{"filter": {"total": {"$', expected: byName(MONGO_OPERATORS.map((operator) => operator.label)) },
    { name: "after the opening brace: keys, then every collection's fields", before: "{", expected: [...byName(keys), "customer_id", "email", "id", "total"] },
    { name: "after a brace and a quote: keys, then the found collection's fields", before: '{"find": "customers", "', expected: [...byName(keys), "email", "id"] },
    { name: "after a number, a comma and a space: nothing yet", before: '{"limit": 5, ', expected: [] },
    { name: "inside another key's text value", before: '{"find": "orders", "filter": {"note": "a{', expected: [] },
    { name: "inside a line comment", before: '{ // "find": "', expected: [] },
    { name: "inside a block comment", before: '{ /* "$', expected: [] },
    { name: "after plain text", before: "abc", expected: [] },
  ])("$name", ({ before, expected }) => {
    expect(labels(mongo(before))).toEqual(expected);
  });

  it("offers only the keys the core reads of a find command", () => {
    expect(keys).toEqual(["find", "filter", "limit", "db"]);
  });

  it("gives each kind, detail and rank", () => {
    expect(mongo('{"$')[0]).toEqual({ label: "$eq", detail: "Matches values equal to", kind: "operator", rank: 0 });
    expect(shown(mongo('{"find": "'))[0]).toEqual({ label: "customers", detail: "collection", kind: "struct", rank: 0 });
    const afterBrace = mongo("{");
    expect(afterBrace[0]).toEqual({ label: "find", detail: "Collection to query", kind: "property", rank: 0 });
    expect(afterBrace.find((entry) => entry.label === "email")).toEqual({ label: "email", detail: "text (customers)", kind: "field", rank: 1 });
  });
});
