// The ALTER statements of the edit-structure dialog, built from the
// differences between each row's loaded and edited values.
import type { ColumnInfo, DriverType } from "../bridge/types";
import { definitionUnavailable, renameInChecks, restateMysqlDefinition, retypeMysqlDefinition, type ColumnDefinitions } from "./columnDefinitions";
import { isMysqlFamily, isPostgresFamily, literalText, qualifiedTableName, quoteSqlIdentifier } from "./quote";

export interface EditableColumn {
  id: string;
  // Null for a row added in the dialog.
  originalName: string | null;
  originalType: string;
  originalNotNull: boolean;
  isPrimaryKey: boolean;
  name: string;
  type: string;
  notNull: boolean;
  defaultValue: string;
  deleted: boolean;
}

const MYSQL_TYPES = ["INT", "BIGINT", "SMALLINT", "TINYINT", "FLOAT", "DOUBLE", "DECIMAL(10,2)", "CHAR(255)", "VARCHAR(255)", "TEXT", "LONGTEXT", "DATE", "DATETIME", "TIMESTAMP", "BOOLEAN", "JSON", "BLOB"];

const EDIT_STRUCTURE_TYPES: Partial<Record<DriverType, readonly string[]>> = {
  mysql: MYSQL_TYPES,
  mariadb: MYSQL_TYPES,
  tidb: ["INT", "BIGINT", "SMALLINT", "TINYINT", "FLOAT", "DOUBLE", "DECIMAL(10,2)", "VARCHAR(255)", "TEXT", "DATE", "DATETIME", "TIMESTAMP", "BOOLEAN", "JSON"],
  postgres: ["INTEGER", "BIGINT", "SMALLINT", "SERIAL", "BIGSERIAL", "REAL", "DOUBLE PRECISION", "NUMERIC(10,2)", "CHAR(255)", "VARCHAR(255)", "TEXT", "DATE", "TIMESTAMP", "TIMESTAMPTZ", "BOOLEAN", "UUID", "JSONB", "BYTEA"],
  cockroachdb: ["INT", "BIGINT", "FLOAT", "DECIMAL(10,2)", "VARCHAR(255)", "TEXT", "DATE", "TIMESTAMP", "TIMESTAMPTZ", "BOOL", "UUID", "JSONB", "BYTES"],
  sqlite: ["INTEGER", "REAL", "TEXT", "BLOB", "NUMERIC"],
  sqlserver: ["INT", "BIGINT", "SMALLINT", "TINYINT", "FLOAT", "DECIMAL(10,2)", "CHAR(255)", "NVARCHAR(255)", "TEXT", "DATE", "DATETIME", "DATETIME2", "BIT", "UNIQUEIDENTIFIER", "VARBINARY(MAX)"],
  oracle: ["NUMBER", "INTEGER", "FLOAT", "VARCHAR2(255)", "NVARCHAR2(255)", "CHAR(255)", "DATE", "TIMESTAMP", "CLOB", "BLOB", "RAW(255)"],
};

export const editStructureTypes = (driver: DriverType) => EDIT_STRUCTURE_TYPES[driver] ?? MYSQL_TYPES;

export const isNewColumn = (row: EditableColumn) => row.originalName === null;
export const isDroppedColumn = (row: EditableColumn) => row.deleted && row.originalName !== null;
// The names the user typed that the statements will give a column: those of
// new rows and of renamed ones.
export const typedColumnNames = (rows: readonly EditableColumn[]) =>
  rows.filter((row) => !row.deleted && row.name !== row.originalName).map((row) => row.name);
const isRenamed = (row: EditableColumn) => row.name !== row.originalName;
const isRetyped = (row: EditableColumn) => row.type !== row.originalType;
const isNullChanged = (row: EditableColumn) => row.notNull !== row.originalNotNull;
export const isModifiedColumn = (row: EditableColumn) =>
  row.originalName !== null && !row.deleted && (isRenamed(row) || isRetyped(row) || isNullChanged(row));

export function editableColumns(columns: readonly ColumnInfo[]): EditableColumn[] {
  return columns.map((column, index) => ({
    id: `orig-${index}`,
    originalName: column.name,
    originalType: column.dataType,
    originalNotNull: !column.isNullable,
    isPrimaryKey: column.isPrimaryKey,
    name: column.name,
    type: column.dataType,
    notNull: !column.isNullable,
    defaultValue: "",
    deleted: false,
  }));
}

// A counter, not the clock: two rows added within one millisecond would share a time.
let newRowCounter = 0;

export function newEditableColumn(driver: DriverType): EditableColumn {
  newRowCounter += 1;
  return {
    id: `new-${newRowCounter}`,
    originalName: null,
    originalType: "",
    originalNotNull: false,
    isPrimaryKey: false,
    name: "",
    type: editStructureTypes(driver)[0] ?? "VARCHAR(255)",
    notNull: false,
    defaultValue: "",
    deleted: false,
  };
}

export function resetColumns(rows: readonly EditableColumn[]): EditableColumn[] {
  return rows
    .filter((row) => !isNewColumn(row))
    .map((row) => ({ ...row, name: row.originalName ?? "", type: row.originalType, notNull: row.originalNotNull, defaultValue: "", deleted: false }));
}

export interface ChangeCounts {
  added: number;
  dropped: number;
  modified: number;
}

export function changeCounts(rows: readonly EditableColumn[]): ChangeCounts {
  return {
    added: rows.filter(isNewColumn).length,
    dropped: rows.filter(isDroppedColumn).length,
    modified: rows.filter(isModifiedColumn).length,
  };
}

// What a statement, once run, has made true of a row.
type AppliedChange = "drop" | "add" | "rename" | "retype" | "nullability" | "whole";

export interface AlterStatement {
  sql: string;
  applies: { rowId: string; change: AppliedChange }[];
}

const nullClause = (row: EditableColumn) => (row.notNull ? " NOT NULL" : " NULL");
const shortNullClause = (row: EditableColumn) => (row.notNull ? " NOT NULL" : "");
const defaultClause = (row: EditableColumn) => (row.defaultValue.trim() === "" ? "" : " DEFAULT " + row.defaultValue.trim());

function tableReference(driver: DriverType, database: string, table: string): string {
  // Oracle's statements alter a table of the signed-in schema, named alone.
  if (driver === "oracle") return qualifiedTableName(driver, null, table.toUpperCase());
  return qualifiedTableName(driver, database, table);
}

interface RowSets {
  dropped: EditableColumn[];
  added: EditableColumn[];
  renamed: EditableColumn[];
  retyped: EditableColumn[];
  nullChanged: EditableColumn[];
  modified: EditableColumn[];
}

function rowSets(rows: readonly EditableColumn[]): RowSets {
  const kept = rows.filter((row) => row.originalName !== null && !row.deleted);
  return {
    dropped: rows.filter(isDroppedColumn),
    added: rows.filter(isNewColumn),
    renamed: kept.filter(isRenamed),
    retyped: kept.filter(isRetyped),
    nullChanged: kept.filter(isNullChanged),
    modified: kept.filter(isModifiedColumn),
  };
}

const statement = (sql: string, rowId: string, change: AppliedChange): AlterStatement => ({ sql, applies: [{ rowId, change }] });

// The definition a kept row is restated with where its type stays: the
// server's own, never the bare catalog name.
function storedDefinition(definitions: ColumnDefinitions | undefined, row: EditableColumn): string {
  const found = definitions?.get(row.originalName ?? "");
  if (found === undefined) throw definitionUnavailable(row.originalName ?? row.name);
  return found;
}

function mysqlStatements(R: string, q: (name: string) => string, sets: RowSets, definitions?: ColumnDefinitions): AlterStatement[] {
  const items: string[] = [];
  const applies: AlterStatement["applies"] = [];
  for (const row of sets.dropped) {
    items.push("  DROP COLUMN " + q(row.originalName ?? ""));
    applies.push({ rowId: row.id, change: "drop" });
  }
  for (const row of sets.added) {
    items.push("  ADD COLUMN " + q(row.name) + " " + row.type + nullClause(row) + defaultClause(row));
    applies.push({ rowId: row.id, change: "add" });
  }
  for (const row of sets.modified) {
    // Restated from the server's own definition either way: what the user did
    // not change (auto-increment, default, comment, collation, ON UPDATE,
    // invisibility) stays.
    const stored = storedDefinition(definitions, row);
    const restated = isRetyped(row)
      ? retypeMysqlDefinition(stored, row.type, row.notNull, row.defaultValue)
      : restateMysqlDefinition(stored, row.notNull, row.defaultValue);
    const definition = renameInChecks(restated, row.originalName ?? "", row.name);
    items.push("  CHANGE COLUMN " + q(row.originalName ?? "") + " " + q(row.name) + " " + definition);
    applies.push({ rowId: row.id, change: "whole" });
  }
  if (items.length === 0) return [];
  return [{ sql: `ALTER TABLE ${R}\n${items.join(",\n")};`, applies }];
}

function sqlServerStatements(
  R: string,
  q: (name: string) => string,
  sets: RowSets,
  definitions?: ColumnDefinitions,
): AlterStatement[] {
  const out: AlterStatement[] = [];
  for (const row of sets.dropped) out.push(statement(`ALTER TABLE ${R} DROP COLUMN ${q(row.originalName ?? "")};`, row.id, "drop"));
  for (const row of sets.added) {
    out.push(statement(`ALTER TABLE ${R} ADD ${q(row.name)} ${row.type}${nullClause(row)}${defaultClause(row)};`, row.id, "add"));
  }
  for (const row of sets.renamed) {
    const target = `${R}.${q(row.originalName ?? "")}`;
    out.push(statement(`EXEC sp_rename N'${literalText(target)}', N'${literalText(row.name)}', N'COLUMN';`, row.id, "rename"));
  }
  for (const row of sets.modified.filter((r) => isRetyped(r) || isNullChanged(r))) {
    const type = isRetyped(row) ? row.type : storedDefinition(definitions, row);
    out.push({
      sql: `ALTER TABLE ${R} ALTER COLUMN ${q(row.name)} ${type}${nullClause(row)};`,
      applies: [
        { rowId: row.id, change: "retype" },
        { rowId: row.id, change: "nullability" },
      ],
    });
  }
  return out;
}

function oracleStatements(R: string, q: (name: string) => string, sets: RowSets): AlterStatement[] {
  const Q = (name: string) => q(name.toUpperCase());
  const out: AlterStatement[] = [];
  for (const row of sets.dropped) out.push(statement(`ALTER TABLE ${R} DROP COLUMN ${Q(row.originalName ?? "")};`, row.id, "drop"));
  for (const row of sets.added) {
    out.push(statement(`ALTER TABLE ${R} ADD (${Q(row.name)} ${row.type}${shortNullClause(row)}${defaultClause(row)});`, row.id, "add"));
  }
  for (const row of sets.renamed) {
    out.push(statement(`ALTER TABLE ${R} RENAME COLUMN ${Q(row.originalName ?? "")} TO ${Q(row.name)};`, row.id, "rename"));
  }
  for (const row of sets.modified.filter((r) => isRetyped(r) || isNullChanged(r))) {
    out.push({
      sql: `ALTER TABLE ${R} MODIFY (${Q(row.name)} ${row.type}${shortNullClause(row)});`,
      applies: [
        { rowId: row.id, change: "retype" },
        { rowId: row.id, change: "nullability" },
      ],
    });
  }
  return out;
}

// PostgreSQL family, SQLite and the rest: one statement per change.
function separateStatements(driver: DriverType, R: string, q: (name: string) => string, sets: RowSets): AlterStatement[] {
  const postgres = isPostgresFamily(driver);
  const out: AlterStatement[] = [];
  for (const row of sets.dropped) out.push(statement(`ALTER TABLE ${R} DROP COLUMN ${q(row.originalName ?? "")};`, row.id, "drop"));
  for (const row of sets.added) {
    const nulls = postgres ? nullClause(row) : shortNullClause(row);
    out.push(statement(`ALTER TABLE ${R} ADD COLUMN ${q(row.name)} ${row.type}${nulls}${defaultClause(row)};`, row.id, "add"));
  }
  for (const row of sets.renamed) {
    out.push(statement(`ALTER TABLE ${R} RENAME COLUMN ${q(row.originalName ?? "")} TO ${q(row.name)};`, row.id, "rename"));
  }
  if (!postgres) return out;
  for (const row of sets.retyped) out.push(statement(`ALTER TABLE ${R} ALTER COLUMN ${q(row.name)} TYPE ${row.type};`, row.id, "retype"));
  for (const row of sets.nullChanged) {
    const change = row.notNull ? " SET NOT NULL;" : " DROP NOT NULL;";
    out.push(statement(`ALTER TABLE ${R} ALTER COLUMN ${q(row.name)}${change}`, row.id, "nullability"));
  }
  return out;
}

// Throws a DefinitionUnavailableError when a statement would restate a
// column whose full definition is not among `definitions`.
export function buildAlterStatements(
  driver: DriverType,
  database: string,
  table: string,
  rows: readonly EditableColumn[],
  definitions?: ColumnDefinitions,
): AlterStatement[] {
  const q = (name: string) => quoteSqlIdentifier(driver, name);
  const R = tableReference(driver, database, table);
  const sets = rowSets(rows);
  if (isMysqlFamily(driver)) return mysqlStatements(R, q, sets, definitions);
  if (driver === "sqlserver") return sqlServerStatements(R, q, sets, definitions);
  if (driver === "oracle") return oracleStatements(R, q, sets);
  return separateStatements(driver, R, q, sets);
}

export function buildAlterTableSql(
  driver: DriverType,
  database: string,
  table: string,
  rows: readonly EditableColumn[],
  definitions?: ColumnDefinitions,
): string {
  return buildAlterStatements(driver, database, table, rows, definitions)
    .map((s) => s.sql)
    .join("\n");
}

// Pieces end at a semicolon followed by a line break (after any blanks) or
// by nothing but blanks: a semicolon inside a default or a name stays.
export function splitStatements(text: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== ";") continue;
    let j = i + 1;
    let lineBreak = false;
    while (j < text.length && /\s/.test(text[j])) {
      if (text[j] === "\n") lineBreak = true;
      j += 1;
    }
    if (lineBreak || j === text.length) {
      pieces.push(text.slice(start, i));
      start = i + 1;
    }
  }
  pieces.push(text.slice(start));
  return pieces.map((piece) => piece.trim()).filter((piece) => piece !== "" && !piece.startsWith("--"));
}

// The rows as they stand once some statements ran: what those statements
// did becomes the row's loaded state, so only the rest is still pending.
export function withAppliedChanges(rows: readonly EditableColumn[], applied: readonly AlterStatement[]): EditableColumn[] {
  const changes = new Map<string, Set<AppliedChange>>();
  for (const s of applied) {
    for (const { rowId, change } of s.applies) {
      if (!changes.has(rowId)) changes.set(rowId, new Set());
      changes.get(rowId)?.add(change);
    }
  }
  const out: EditableColumn[] = [];
  for (const row of rows) {
    const done = changes.get(row.id);
    if (!done) {
      out.push(row);
      continue;
    }
    if (done.has("drop")) continue;
    const whole = done.has("whole") || done.has("add");
    out.push({
      ...row,
      originalName: whole || done.has("rename") ? row.name : row.originalName,
      originalType: whole || done.has("retype") ? row.type : row.originalType,
      originalNotNull: whole || done.has("nullability") ? row.notNull : row.originalNotNull,
      defaultValue: whole ? "" : row.defaultValue,
    });
  }
  return out;
}

// Fresh columns from the server with the edits still pending laid over
// them. A pending type change survives only where the user's type differs
// from what was last applied; names, NOT NULL and drops are kept as edited.
export function reconcileColumns(pending: readonly EditableColumn[], loaded: readonly ColumnInfo[]): EditableColumn[] {
  const fresh = editableColumns(loaded);
  const byName = new Map(pending.filter((row) => row.originalName !== null).map((row) => [row.originalName, row]));
  const merged = fresh.map((row) => {
    const edited = byName.get(row.originalName);
    if (!edited) return row;
    return {
      ...row,
      name: edited.name,
      type: edited.type === edited.originalType ? row.type : edited.type,
      notNull: edited.notNull === edited.originalNotNull ? row.notNull : edited.notNull,
      defaultValue: edited.defaultValue,
      deleted: edited.deleted,
    };
  });
  return [...merged, ...pending.filter(isNewColumn)];
}
