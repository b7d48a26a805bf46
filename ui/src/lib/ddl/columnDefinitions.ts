// The whole definition of existing columns, for the statements that restate
// one (a MySQL-family CHANGE COLUMN, a SQL Server ALTER COLUMN). The catalog
// gives only the bare type name; restating that would narrow a DECIMAL(10,2)
// or a VARCHAR(40), so the definition is read from the server itself.
import type { QueryResult } from "../bridge/types";
import { quoteSqlIdentifier, unicodeLiteral } from "./quote";

// Column name to its definition: for the MySQL family everything after the
// name on its line of SHOW CREATE TABLE; for SQL Server the type with its
// length, precision or scale and its collation.
export type ColumnDefinitions = ReadonlyMap<string, string>;

export class DefinitionUnavailableError extends Error {}

export function definitionUnavailable(column: string): DefinitionUnavailableError {
  return new DefinitionUnavailableError(
    `The full definition of column "${column}" could not be read from the server, so no statement restating it is built. Reload the table and try again.`,
  );
}

// Column lines of the server's CREATE TABLE text start with two spaces and
// the quoted name (the quote inside it doubled): between backticks, or
// between double quotes when the server's SQL mode holds ANSI_QUOTES.
export function mysqlColumnDefinitions(ddl: string): Map<string, string> {
  const found = new Map<string, string>();
  for (const line of ddl.split("\n")) {
    const quote = line[2];
    if (!line.startsWith("  ") || (quote !== "`" && quote !== '"')) continue;
    let index = 3;
    let name = "";
    while (index < line.length) {
      if (line[index] === quote) {
        if (line[index + 1] !== quote) break;
        index += 1;
      }
      name += line[index];
      index += 1;
    }
    if (index >= line.length) continue;
    found.set(name, line.slice(index + 1).trim().replace(/,$/, ""));
  }
  return found;
}

interface Token {
  lead: string; // the white space before it
  text: string;
  word: boolean; // a bare word, not a literal, quoted name or parenthesised group
}

function readQuoted(text: string, start: number): number {
  const quote = text[start];
  let index = start + 1;
  while (index < text.length) {
    if (text[index] === "\\" && quote !== "`") index += 2;
    else if (text[index] === quote && text[index + 1] === quote) index += 2;
    else if (text[index] === quote) return index + 1;
    else index += 1;
  }
  return index;
}

function readGroup(text: string, start: number): number {
  let depth = 0;
  let index = start;
  while (index < text.length) {
    const char = text[index];
    if (char === "'" || char === '"' || char === "`") {
      index = readQuoted(text, index);
      continue;
    }
    if (char === "(") depth += 1;
    if (char === ")") depth -= 1;
    index += 1;
    if (depth === 0) return index;
  }
  return index;
}

function tokenize(text: string): Token[] {
  const tokens: Token[] = [];
  let index = 0;
  while (index < text.length) {
    const leadStart = index;
    while (index < text.length && /\s/.test(text[index])) index += 1;
    if (index >= text.length) break;
    const start = index;
    const char = text[index];
    let word = false;
    if (char === "'" || char === '"' || char === "`") index = readQuoted(text, index);
    else if (char === "(") index = readGroup(text, index);
    else {
      word = true;
      while (index < text.length && !/[\s'"`(]/.test(text[index])) index += 1;
    }
    tokens.push({ lead: text.slice(leadStart, start), text: text.slice(start, index), word });
  }
  return tokens;
}

const isWord = (token: Token | undefined, word: string) => token?.word === true && token.text.toUpperCase() === word;

// Attributes the NULL clause goes before when the line has none of its own.
const ATTRIBUTE_WORDS = new Set([
  "DEFAULT", "AUTO_INCREMENT", "ON", "COMMENT", "INVISIBLE", "VISIBLE", "CHECK", "PRIMARY", "UNIQUE", "KEY",
  "REFERENCES", "COLUMN_FORMAT", "STORAGE", "SRID", "CONSTRAINT",
]);

// The tokens a DEFAULT's value takes: one token and whatever touches it
// (current_timestamp(), _utf8mb4'x').
function defaultValueEnd(tokens: Token[], valueStart: number): number {
  let end = valueStart + 1;
  while (end < tokens.length && tokens[end].lead === "") end += 1;
  return Math.min(end, tokens.length);
}

// A MySQL-family column definition with only its NULL clause and, when one
// was typed, its default changed; everything else (length, precision, sign,
// character set, auto-increment, comment) stays as the server stated it.
export function restateMysqlDefinition(definition: string, notNull: boolean, typedDefault: string): string {
  const tokens = tokenize(definition);
  let nullAt = -1;
  for (let i = 0; i < tokens.length; i++) {
    if (isWord(tokens[i], "NOT") && isWord(tokens[i + 1], "NULL")) {
      tokens.splice(i, 2);
      nullAt = i;
      break;
    }
    if (isWord(tokens[i], "NULL") && !isWord(tokens[i - 1], "DEFAULT")) {
      tokens.splice(i, 1);
      nullAt = i;
      break;
    }
  }
  const defaultAt = tokens.findIndex((token) => isWord(token, "DEFAULT"));
  const wanted = typedDefault.trim();
  if (defaultAt >= 0) {
    const end = defaultValueEnd(tokens, defaultAt + 1);
    const storedNull = end === defaultAt + 2 && isWord(tokens[defaultAt + 1], "NULL");
    if (wanted !== "") {
      tokens.splice(defaultAt, end - defaultAt, { lead: tokens[defaultAt].lead, text: "DEFAULT " + wanted, word: true });
    } else if (notNull && storedNull) {
      // A NOT NULL column cannot keep the NULL default a nullable one shows.
      tokens.splice(defaultAt, end - defaultAt);
      if (nullAt > defaultAt) nullAt -= end - defaultAt;
    }
  } else if (wanted !== "") {
    tokens.push({ lead: " ", text: "DEFAULT " + wanted, word: true });
  }
  if (nullAt < 0) {
    nullAt = tokens.findIndex((token, i) => i > 0 && token.word && ATTRIBUTE_WORDS.has(token.text.split(" ")[0].toUpperCase()));
    if (nullAt < 0) nullAt = tokens.length;
  }
  tokens.splice(nullAt, 0, { lead: " ", text: notNull ? "NOT NULL" : "NULL", word: false });
  return tokens.map((token) => token.lead + token.text).join("");
}

const TEXT_TYPES = new Set(["CHAR", "VARCHAR", "TINYTEXT", "TEXT", "MEDIUMTEXT", "LONGTEXT", "ENUM", "SET"]);
const SIGN_WORDS = ["UNSIGNED", "SIGNED", "ZEROFILL"];

const namesCharacterSet = (tokens: Token[]) => tokens.some((token) => ["CHARACTER", "CHARSET", "COLLATE"].some((word) => isWord(token, word)));
const holdsText = (type: string) => TEXT_TYPES.has((tokenize(type)[0]?.text ?? "").split("(")[0].toUpperCase());
const joinTokens = (tokens: Token[]) => tokens.map((token) => token.lead + token.text).join("");

// The stored type's tokens: its name, what touches it (a length, an ENUM's
// values) and the words of its sign.
function storedTypeEnd(tokens: Token[]): number {
  let end = defaultValueEnd(tokens, 0);
  while (SIGN_WORDS.some((word) => isWord(tokens[end], word))) end += 1;
  return end;
}

// CHARACTER SET x, CHARSET x and COLLATE x, taken out of `tokens`, each
// after one space.
function takeCharacterSet(tokens: Token[]): string {
  let clauses = "";
  for (let i = 0; i < tokens.length; ) {
    const words = isWord(tokens[i], "CHARACTER") && isWord(tokens[i + 1], "SET") ? 3 : isWord(tokens[i], "CHARSET") || isWord(tokens[i], "COLLATE") ? 2 : 0;
    if (words === 0 || i + words > tokens.length) {
      i += 1;
      continue;
    }
    clauses += " " + joinTokens(tokens.slice(i, i + words)).trimStart();
    tokens.splice(i, words);
  }
  return clauses;
}

// The type a MySQL-family definition states, as the server wrote it: length,
// precision and scale, fractional seconds, sign, character set and collation.
export function mysqlColumnType(definition: string): string {
  const tokens = tokenize(definition);
  const end = storedTypeEnd(tokens);
  const type = joinTokens(tokens.slice(0, end)).trim();
  return type + takeCharacterSet(tokens.slice(end));
}

// A MySQL-family column definition retyped: the stored type gives way to
// `type`, and so do its character set and collation where the new type holds
// no text or names its own; every other attribute stays as the server stated
// it, with the NULL clause and default as restateMysqlDefinition sets them.
export function retypeMysqlDefinition(definition: string, type: string, notNull: boolean, typedDefault: string): string {
  const tokens = tokenize(definition);
  const rest = tokens.slice(storedTypeEnd(tokens));
  const keepsCharacterSet = holdsText(type) && !namesCharacterSet(tokenize(type));
  if (!keepsCharacterSet) takeCharacterSet(rest);
  return restateMysqlDefinition(type.trim() + joinTokens(rest), notNull, typedDefault);
}

// The definition the MySQL-family driver's modify_column restates around a
// type, in the driver's own order: the type and, for a text type that names
// none, the stored character set; the NULL clause; the new default (a
// literal); then the stored attributes left alone.
export function modifiedMysqlDefinition(stored: string, type: string, nullable: boolean, defaultLiteral: string | null): string {
  const tokens = tokenize(stored);
  tokens.splice(0, storedTypeEnd(tokens));
  const characterSet = takeCharacterSet(tokens);
  const nullAt = tokens.findIndex((token, i) => (isWord(token, "NOT") && isWord(tokens[i + 1], "NULL")) || (isWord(token, "NULL") && !isWord(tokens[i - 1], "DEFAULT")));
  if (nullAt >= 0) tokens.splice(nullAt, isWord(tokens[nullAt], "NOT") ? 2 : 1);
  const defaultAt = tokens.findIndex((token) => isWord(token, "DEFAULT"));
  if (defaultAt >= 0) {
    const end = defaultValueEnd(tokens, defaultAt + 1);
    const nullDefault = end === defaultAt + 2 && isWord(tokens[defaultAt + 1], "NULL");
    if (defaultLiteral !== null || (nullDefault && !nullable)) tokens.splice(defaultAt, end - defaultAt);
  }
  let out = type;
  if (holdsText(type) && !namesCharacterSet(tokenize(type))) out += characterSet;
  out += nullable ? " NULL" : " NOT NULL";
  if (defaultLiteral !== null) out += " DEFAULT " + defaultLiteral;
  return out + joinTokens(tokens);
}

// A column's own CHECK names the column (MariaDB states a JSON column as
// CHECK (json_valid(`meta`))): restated under a new name, the check must
// name the new one, or the server refuses it as an unknown column. Names
// inside literals stay as they are.
export function renameInChecks(definition: string, oldName: string, newName: string): string {
  const from = quoteSqlIdentifier("mysql", oldName);
  const to = quoteSqlIdentifier("mysql", newName);
  const tokens = tokenize(definition);
  tokens.forEach((token, i) => {
    if (!isWord(tokens[i - 1], "CHECK") || !token.text.startsWith("(")) return;
    let text = "";
    let index = 0;
    while (index < token.text.length) {
      const char = token.text[index];
      if (char !== "'" && char !== '"' && char !== "`") {
        text += char;
        index += 1;
        continue;
      }
      const end = readQuoted(token.text, index);
      const quoted = token.text.slice(index, end);
      text += quoted === from ? to : quoted;
      index = end;
    }
    token.text = text;
  });
  return tokens.map((token) => token.lead + token.text).join("");
}

// The catalog query for SQL Server's definitions; run through execute_query
// on the table's database.
export function sqlServerColumnsQuery(table: string): string {
  const target = "[dbo]." + quoteSqlIdentifier("sqlserver", table);
  return (
    "SELECT c.name AS column_name, t.name AS type_name, t.is_user_defined, c.max_length, c.precision, c.scale, c.collation_name " +
    "FROM sys.columns AS c JOIN sys.types AS t ON t.user_type_id = c.user_type_id " +
    `WHERE c.object_id = OBJECT_ID(${unicodeLiteral(target)}) ORDER BY c.column_id`
  );
}

interface SqlServerColumnRow {
  typeName: string;
  userDefined: boolean;
  maxLength: number;
  precision: number;
  scale: number;
  collation: string | null;
}

function sqlServerTypeText(column: SqlServerColumnRow): string {
  const name = column.typeName.toLowerCase();
  let type = column.userDefined ? quoteSqlIdentifier("sqlserver", column.typeName) : column.typeName;
  const max = column.maxLength === -1;
  if (["varchar", "char", "varbinary", "binary"].includes(name)) type += max ? "(MAX)" : `(${column.maxLength})`;
  else if (["nvarchar", "nchar"].includes(name)) type += max ? "(MAX)" : `(${column.maxLength / 2})`;
  else if (["decimal", "numeric"].includes(name)) type += `(${column.precision},${column.scale})`;
  else if (["datetime2", "time", "datetimeoffset"].includes(name)) type += `(${column.scale})`;
  else if (name === "float") type += `(${column.precision})`;
  if (column.collation) type += " COLLATE " + column.collation;
  return type;
}

// The reply of sqlServerColumnsQuery, read by its column names.
export function sqlServerColumnDefinitions(result: QueryResult): Map<string, string> {
  const at = (name: string) => result.columns.findIndex((column) => column.name === name);
  const index = {
    name: at("column_name"),
    type: at("type_name"),
    userDefined: at("is_user_defined"),
    maxLength: at("max_length"),
    precision: at("precision"),
    scale: at("scale"),
    collation: at("collation_name"),
  };
  const found = new Map<string, string>();
  if (Object.values(index).some((i) => i < 0)) return found;
  for (const row of result.rows) {
    const collation = row[index.collation];
    found.set(
      String(row[index.name]),
      sqlServerTypeText({
        typeName: String(row[index.type]),
        userDefined: row[index.userDefined] === true || row[index.userDefined] === 1,
        maxLength: Number(row[index.maxLength]),
        precision: Number(row[index.precision]),
        scale: Number(row[index.scale]),
        collation: typeof collation === "string" && collation !== "" ? collation : null,
      }),
    );
  }
  return found;
}

// An escape-string literal: it reads the same whatever the session's
// standard_conforming_strings.
const postgresEscapeLiteral = (text: string) => "E'" + text.replaceAll("\\", "\\\\").replaceAll("'", "''") + "'";

// The catalog query for PostgreSQL's column types, as the server writes them
// (numeric(10,2), timestamp(3) without time zone), with the collation where
// it is not the type's own; run through execute_query.
export function postgresColumnsQuery(schema: string, table: string): string {
  return (
    "SELECT a.attname AS column_name, pg_catalog.format_type(a.atttypid, a.atttypmod) || " +
    "CASE WHEN a.attcollation <> t.typcollation THEN COALESCE(' COLLATE ' || pg_catalog.quote_ident(co.collname), '') ELSE '' END AS column_type " +
    "FROM pg_catalog.pg_attribute a JOIN pg_catalog.pg_class c ON c.oid = a.attrelid " +
    "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace JOIN pg_catalog.pg_type t ON t.oid = a.atttypid " +
    "LEFT JOIN pg_catalog.pg_collation co ON co.oid = a.attcollation " +
    `WHERE n.nspname = ${postgresEscapeLiteral(schema)} AND c.relname = ${postgresEscapeLiteral(table)} AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum`
  );
}

// The reply of postgresColumnsQuery: column name to its type.
export function postgresColumnDefinitions(result: QueryResult): Map<string, string> {
  const name = result.columns.findIndex((column) => column.name === "column_name");
  const type = result.columns.findIndex((column) => column.name === "column_type");
  const found = new Map<string, string>();
  if (name < 0 || type < 0) return found;
  for (const row of result.rows) found.set(String(row[name]), String(row[type]));
  return found;
}
