// Completion for SQL tabs: the context is read from the text before the
// cursor (B), the tables a query names from the whole text (W).
import { type CompletionEntry, WORD_AT_END } from "./entries";
import { type CompletionScope, columnEntries, databaseNames, distinctColumnEntries, tableEntries } from "./schemaLookups";

export const SQL_KEYWORDS = [
  "SELECT", "FROM", "WHERE", "INSERT", "INTO", "UPDATE", "DELETE", "JOIN", "LEFT JOIN", "RIGHT JOIN",
  "INNER JOIN", "OUTER JOIN", "CROSS JOIN", "ON", "AND", "OR", "NOT", "IN", "LIKE", "BETWEEN", "ORDER BY",
  "GROUP BY", "HAVING", "LIMIT", "OFFSET", "AS", "DISTINCT", "ALL", "EXISTS", "ANY", "COUNT", "SUM", "AVG",
  "MIN", "MAX", "CREATE", "ALTER", "DROP", "TRUNCATE", "TABLE", "DATABASE", "INDEX", "VIEW", "SET", "VALUES",
  "NULL", "IS", "UNION", "UNION ALL", "INTERSECT", "EXCEPT", "CASE", "WHEN", "THEN", "ELSE", "END", "DESC",
  "ASC", "PRIMARY KEY", "FOREIGN KEY", "REFERENCES", "DEFAULT", "AUTO_INCREMENT", "UNIQUE", "SHOW",
  "DESCRIBE", "EXPLAIN", "USE", "BEGIN", "COMMIT", "ROLLBACK", "TRUE", "FALSE", "CONCAT", "SUBSTRING",
  "REPLACE", "TRIM", "UPPER", "LOWER", "NOW", "CURDATE", "DATE", "YEAR", "MONTH", "DAY", "COALESCE", "IFNULL",
  "NULLIF", "CAST",
] as const;

const TABLE_CONTEXT_WORDS = new Set(["FROM", "JOIN", "INTO", "UPDATE", "TABLE"]);
const COLUMN_CONTEXT_WORDS = new Set(["SELECT", "WHERE", "SET", "ON", "AND", "OR", "BY", "HAVING"]);
const TWO_WORD_CONTEXTS = new Set([
  "ORDER BY", "GROUP BY", "LEFT JOIN", "RIGHT JOIN", "INNER JOIN", "OUTER JOIN", "CROSS JOIN", "INSERT INTO",
]);
const ALIAS_STOP_WORDS = new Set([
  "ON", "WHERE", "SET", "INNER", "LEFT", "RIGHT", "OUTER", "CROSS", "JOIN", "AND", "OR", "NOT", "AS", "SELECT",
  "FROM", "ORDER", "GROUP", "HAVING", "LIMIT", "OFFSET", "UNION", "INTO", "VALUES",
]);

interface TableReference {
  table: string;
  alias: string;
}

// The alias is looked at ahead, not taken, so "FROM a JOIN b" still finds b.
const TABLE_REFERENCE = /\b(?:FROM|JOIN)\s+[`"[]?(\w+)[`"\]]?(?=(?:\s+(?:AS\s+)?(\w+))?)/gi;

export function referencedTables(whole: string): TableReference[] {
  const pairs: TableReference[] = [];
  for (const match of whole.matchAll(TABLE_REFERENCE)) {
    const table = match[1];
    const next = match[2];
    const alias = next !== undefined && !ALIAS_STOP_WORDS.has(next.toUpperCase()) ? next : table;
    if (!pairs.some((pair) => pair.table === table && pair.alias === alias)) pairs.push({ table, alias });
  }
  return pairs;
}

// The word before the one being typed (or a known pair of words), upper-cased.
export function sqlContextWord(before: string): string | null {
  const rest = before.replace(WORD_AT_END, "").trimEnd();
  if (rest === "") return null;
  const parts = rest.split(/\s+/);
  const last = parts[parts.length - 1].toUpperCase();
  if (parts.length >= 2) {
    const pair = `${parts[parts.length - 2].toUpperCase()} ${last}`;
    if (TWO_WORD_CONTEXTS.has(pair)) return pair;
  }
  return last;
}

type SqlContext = "table" | "column" | "general";

function contextKind(word: string | null): SqlContext {
  if (word === null) return "general";
  if (TABLE_CONTEXT_WORDS.has(word) || word.endsWith(" JOIN") || word === "INSERT INTO") return "table";
  if (COLUMN_CONTEXT_WORDS.has(word) || word === "ORDER BY" || word === "GROUP BY") return "column";
  return "general";
}

// Whether the cursor stands inside a quoted text or a comment, where no name
// is wanted. Quoted identifiers ("name", `name`, [name]) do not count.
function insideSqlLiteralOrComment(before: string): boolean {
  let index = 0;
  while (index < before.length) {
    const rest = before.slice(index);
    if (rest.startsWith("--")) {
      const end = before.indexOf("\n", index);
      if (end < 0) return true;
      index = end + 1;
    } else if (rest.startsWith("/*")) {
      const end = before.indexOf("*/", index + 2);
      if (end < 0) return true;
      index = end + 2;
    } else if (rest[0] === "'") {
      // A doubled quote inside the text is part of it.
      const end = before.indexOf("'", index + 1);
      if (end < 0) return true;
      index = end + 1;
    } else {
      index += 1;
    }
  }
  return false;
}

const QUALIFIED_AT_END = /(\w+)\.\w*$/;

function qualifiedColumns(qualifier: string, whole: string, scope: CompletionScope): CompletionEntry[] {
  const lower = qualifier.toLowerCase();
  const table = referencedTables(whole).find((pair) => pair.alias.toLowerCase() === lower)?.table ?? qualifier;
  return columnEntries(scope, table).map((column) =>
    column.isPrimaryKey
      ? { label: column.name, kind: "key", detail: column.detail, rank: 0 }
      : { label: column.name, kind: "field", detail: column.detail, rank: 1 },
  );
}

function columnsOfQuery(whole: string, scope: CompletionScope) {
  const pairs = referencedTables(whole);
  return distinctColumnEntries(scope, pairs.length > 0 ? pairs.map((pair) => pair.table) : undefined);
}

export function sqlCompletions(before: string, whole: string, scope: CompletionScope): CompletionEntry[] {
  if (insideSqlLiteralOrComment(before)) return [];
  const qualified = QUALIFIED_AT_END.exec(before);
  if (qualified) return qualifiedColumns(qualified[1], whole, scope);

  const context = contextKind(sqlContextWord(before));
  const entries: CompletionEntry[] = [];
  if (context !== "table") {
    for (const keyword of SQL_KEYWORDS) entries.push({ label: keyword, kind: "keyword", detail: "keyword", rank: 3 });
  }
  if (context === "general") {
    for (const name of databaseNames(scope)) entries.push({ label: name, kind: "module", detail: "database", rank: 2 });
  }
  const tableRank = context === "table" ? 0 : 1;
  for (const table of tableEntries(scope)) {
    entries.push({ label: table.name, kind: "struct", detail: table.detail ?? "table", rank: tableRank });
  }
  if (context !== "table") {
    const columnRank = context === "column" ? 0 : 2;
    for (const column of columnsOfQuery(whole, scope)) {
      entries.push({ label: column.name, kind: column.isPrimaryKey ? "key" : "field", detail: column.detail, rank: columnRank });
    }
  }
  return entries;
}
