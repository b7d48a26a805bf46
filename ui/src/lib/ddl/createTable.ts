// The CREATE TABLE statement of the create-table dialog, built from its
// column rows. Types and defaults are SQL fragments the user writes and go in
// as typed; names are always quoted.
import type { DriverType } from "../bridge/types";
import { isMysqlFamily, isPostgresFamily, qualifiedTableName, quoteSqlIdentifier, upperCased } from "./quote";

export interface ColumnSpec {
  id: string;
  name: string;
  type: string;
  notNull: boolean;
  primaryKey: boolean;
  autoIncrement: boolean;
  unique: boolean;
  defaultValue: string;
}

const MYSQL_TYPES = ["INT", "BIGINT", "SMALLINT", "TINYINT", "VARCHAR(255)", "VARCHAR(100)", "CHAR(36)", "TEXT", "MEDIUMTEXT", "LONGTEXT", "DECIMAL(10,2)", "FLOAT", "DOUBLE", "DATE", "DATETIME", "TIMESTAMP", "TIME", "BOOLEAN", "TINYINT(1)", "JSON", "BLOB", "LONGBLOB"];
const MARIADB_TYPES = ["INT", "BIGINT", "SMALLINT", "TINYINT", "VARCHAR(255)", "CHAR(36)", "TEXT", "LONGTEXT", "DECIMAL(10,2)", "FLOAT", "DOUBLE", "DATE", "DATETIME", "TIMESTAMP", "BOOLEAN", "JSON", "BLOB"];
const TIDB_TYPES = ["INT", "BIGINT", "VARCHAR(255)", "TEXT", "DECIMAL(10,2)", "FLOAT", "DATE", "DATETIME", "TIMESTAMP", "BOOLEAN", "JSON", "BLOB"];
const POSTGRES_TYPES = ["INTEGER", "BIGINT", "SMALLINT", "SERIAL", "BIGSERIAL", "VARCHAR(255)", "TEXT", "CHAR(36)", "NUMERIC(10,2)", "FLOAT", "DOUBLE PRECISION", "DATE", "TIMESTAMP", "TIMESTAMPTZ", "TIME", "BOOLEAN", "JSONB", "JSON", "UUID", "BYTEA"];
const COCKROACH_TYPES = ["INT", "BIGINT", "VARCHAR(255)", "TEXT", "DECIMAL(10,2)", "FLOAT", "DATE", "TIMESTAMP", "TIMESTAMPTZ", "BOOLEAN", "JSONB", "UUID", "BYTES", "SERIAL"];
const SQLITE_TYPES = ["INTEGER", "TEXT", "REAL", "BLOB", "NUMERIC", "BOOLEAN", "DATE", "DATETIME"];
const SQLSERVER_TYPES = ["INT", "BIGINT", "SMALLINT", "TINYINT", "NVARCHAR(255)", "NVARCHAR(MAX)", "VARCHAR(255)", "CHAR(36)", "DECIMAL(10,2)", "FLOAT", "REAL", "DATE", "DATETIME", "DATETIME2", "DATETIMEOFFSET", "BIT", "UNIQUEIDENTIFIER", "VARBINARY(MAX)"];
const ORACLE_TYPES = ["NUMBER", "NUMBER(10,2)", "INTEGER", "FLOAT", "VARCHAR2(255)", "NVARCHAR2(255)", "CHAR(36)", "CLOB", "DATE", "TIMESTAMP", "BLOB"];

const DEFAULT_CREATE_TABLE_TYPES: readonly string[] = ["INT", "BIGINT", "VARCHAR(255)", "TEXT", "DECIMAL(10,2)", "FLOAT", "DATE", "DATETIME", "TIMESTAMP", "BOOLEAN", "BLOB"];

const CREATE_TABLE_TYPES: Partial<Record<DriverType, readonly string[]>> = {
  mysql: MYSQL_TYPES,
  mariadb: MARIADB_TYPES,
  tidb: TIDB_TYPES,
  postgres: POSTGRES_TYPES,
  cockroachdb: COCKROACH_TYPES,
  sqlite: SQLITE_TYPES,
  sqlserver: SQLSERVER_TYPES,
  oracle: ORACLE_TYPES,
};

export const createTableTypes = (driver: DriverType) => CREATE_TABLE_TYPES[driver] ?? DEFAULT_CREATE_TABLE_TYPES;

// One counter for the page's lifetime: ids stay unique across openings.
let columnCounter = 0;

export function newColumnSpec(overrides: Partial<ColumnSpec> = {}): ColumnSpec {
  columnCounter += 1;
  return {
    id: `col-${columnCounter}`,
    name: "",
    type: "",
    notNull: true,
    primaryKey: false,
    autoIncrement: false,
    unique: false,
    defaultValue: "",
    ...overrides,
  };
}

export function initialColumnSpec(driver: DriverType): ColumnSpec {
  const postgres = isPostgresFamily(driver);
  return newColumnSpec({
    name: "id",
    type: postgres ? "SERIAL" : driver === "sqlite" ? "INTEGER" : "INT",
    primaryKey: true,
    autoIncrement: !postgres,
  });
}

// The key and auto-increment flags keep each other consistent: an
// auto-increment column is a non-null key column.
export function updateColumnSpec(row: ColumnSpec, patch: Partial<ColumnSpec>): ColumnSpec {
  const next = { ...row, ...patch };
  if (patch.primaryKey === false) next.autoIncrement = false;
  if (patch.autoIncrement === true) {
    next.notNull = true;
    next.primaryKey = true;
  }
  return next;
}

export function canAutoIncrement(driver: DriverType, type: string): boolean {
  if (isPostgresFamily(driver)) return false;
  if (driver === "sqlite") return isSqliteInteger(type);
  return true;
}

// SQLite counts a column as its rowid alias only when declared exactly INTEGER.
const isSqliteInteger = (type: string) => type.trim().toUpperCase() === "INTEGER";

const FALLBACK_TYPE: Partial<Record<DriverType, string>> = {
  mysql: "VARCHAR(255)",
  mariadb: "VARCHAR(255)",
  tidb: "VARCHAR(255)",
  sqlserver: "NVARCHAR(255)",
  oracle: "VARCHAR2(255)",
};

const hasDefault = (row: ColumnSpec) => row.defaultValue.trim() !== "";
const defaultClause = (row: ColumnSpec) => " DEFAULT " + row.defaultValue;
const uniqueClause = (row: ColumnSpec) => (row.unique && !row.primaryKey ? " UNIQUE" : "");
const requiredClause = (row: ColumnSpec) => (row.notNull || row.primaryKey ? " NOT NULL" : "");
const nullClause = (row: ColumnSpec) => (row.notNull || row.primaryKey ? " NOT NULL" : " NULL");

function columnClauses(driver: DriverType, row: ColumnSpec, keyCount: number): string {
  if (driver === "sqlite") {
    let text = "";
    if (row.primaryKey && keyCount === 1) {
      text += " PRIMARY KEY";
      if (row.autoIncrement && isSqliteInteger(row.type)) text += " AUTOINCREMENT";
    } else if (row.notNull) {
      text += " NOT NULL";
    }
    return text + uniqueClause(row) + (hasDefault(row) ? defaultClause(row) : "");
  }
  const defaultText = hasDefault(row) && !row.autoIncrement ? defaultClause(row) : "";
  if (isMysqlFamily(driver)) {
    return (row.autoIncrement ? " AUTO_INCREMENT" : "") + nullClause(row) + uniqueClause(row) + defaultText;
  }
  if (driver === "sqlserver") {
    // UNIQUE follows DEFAULT, where the server's column grammar puts constraints.
    return (row.autoIncrement ? " IDENTITY(1,1)" : "") + nullClause(row) + defaultText + uniqueClause(row);
  }
  if (driver === "oracle") {
    return (row.autoIncrement ? " GENERATED ALWAYS AS IDENTITY" : "") + requiredClause(row) + uniqueClause(row) + defaultText;
  }
  return requiredClause(row) + uniqueClause(row) + (hasDefault(row) ? defaultClause(row) : "");
}

function columnLine(driver: DriverType, row: ColumnSpec, keyCount: number): string {
  const rawName = row.name === "" ? "col" : row.name;
  const name = upperCased(driver, rawName);
  const type = row.type === "" ? (FALLBACK_TYPE[driver] ?? "TEXT") : row.type;
  return "  " + quoteSqlIdentifier(driver, name) + " " + type + columnClauses(driver, row, keyCount);
}

function keyLine(driver: DriverType, table: string, keys: ColumnSpec[]): string | null {
  if (keys.length === 0 || (driver === "sqlite" && keys.length < 2)) return null;
  const names = keys.map((row) => quoteSqlIdentifier(driver, upperCased(driver, row.name))).join(", ");
  if (driver === "sqlserver") {
    return `  CONSTRAINT [PK_${table.replace(/[^A-Za-z0-9_]/g, "_")}] PRIMARY KEY CLUSTERED (${names})`;
  }
  return `  PRIMARY KEY (${names})`;
}

export function qualifiedNewTable(driver: DriverType, database: string, table: string): string {
  return qualifiedTableName(driver, database === "" ? null : upperCased(driver, database), upperCased(driver, table));
}

export function buildCreateTableSql(driver: DriverType, database: string, tableName: string, rows: readonly ColumnSpec[]): string {
  const table = tableName.trim();
  if (table === "" || rows.length === 0) return "";
  const keys = rows.filter((row) => row.primaryKey);
  const lines = rows.map((row) => columnLine(driver, row, keys.length));
  const key = keyLine(driver, table, keys);
  if (key !== null) lines.push(key);
  const ending = isMysqlFamily(driver) ? ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;" : ");";
  return `CREATE TABLE ${qualifiedNewTable(driver, database, table)} (\n${lines.join(",\n")}\n${ending}`;
}

// The first reason the rows cannot be created, or null.
export function createTableProblem(tableName: string, rows: readonly ColumnSpec[]): string | null {
  if (tableName.trim() === "") return "Table name is required.";
  if (rows.some((row) => row.name.trim() === "")) return "All columns must have a name.";
  if (rows.some((row) => row.type.trim() === "")) return "All columns must have a type.";
  return null;
}
