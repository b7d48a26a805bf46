// Records the page exchanges with the core. Replies are taken as decoded;
// nothing here checks them.
import type { ResultRows } from "./resultRows";

export type DriverType =
  | "mysql"
  | "mongodb"
  | "postgres"
  | "redis"
  | "sqlserver"
  | "sqlite"
  | "mariadb"
  | "cockroachdb"
  | "tidb"
  | "oracle"
  | "dynamodb";

// A saved connection as the page keeps it; sent whole as `config`. The core
// ignores `group`.
export interface ConnectionConfig {
  id: string;
  name: string;
  driver: DriverType;
  host: string;
  port: number;
  username: string;
  password: string;
  database?: string;
  group?: string;
  connectionString?: string;
  filePath?: string;
  sslMode?: string;
  appName?: string;
  instanceName?: string;
  encrypt?: string;
  trustServerCertificate?: boolean;
}

export type FilterOperator = "eq" | "neq" | "gt" | "gte" | "lt" | "lte" | "like" | "not_like" | "is_null" | "is_not_null";

export interface FilterCondition {
  logic: "AND" | "OR";
  column: string;
  operator: FilterOperator;
  value?: string;
}

export interface TableInfo {
  name: string;
  tableType: string;
  rowCount: number | null;
}

export interface ColumnInfo {
  name: string;
  dataType: string;
  isNullable: boolean;
  isPrimaryKey: boolean;
  // The database fills the column when an insert leaves it out (a default,
  // an identity, SQLite's rowid key, MongoDB's _id); absent means it does not.
  hasDefault?: boolean;
}

export interface ForeignKey {
  tableName: string;
  columnName: string;
  referencedTable: string;
  referencedColumn: string;
}

// The decoded JSON values live beside ExactNumber, below the rows that hold
// them.
export type { JsonObject, JsonValue } from "./exactJson";

export interface QueryResult {
  columns: ColumnInfo[];
  rows: ResultRows;
  affectedRows: number;
  executionTimeMs: number;
}
