// What the page knows about each connection kind: how it stores data, how its
// queries name and page a table, what choosing it on the form fills in, and
// how it looks. Code asks here instead of comparing driver names.
import { Cylinder, Database, Leaf, Server, Zap, type LucideIcon } from "lucide-react";
import type { ColumnInfo, DriverType } from "./bridge/types";

type DriverKind = "sql" | "document" | "key-value";

// How a name is quoted in a query: `name`, [name] or "name".
export type Quoting = "backtick" | "bracket" | "double";

// What names the place a connection reaches: its host and port, its file,
// or its endpoint (a URL, or the vendor's, which the region names).
type Address = "host-port" | "file" | "endpoint";

// How a query asks for the first rows: a LIMIT clause or SELECT TOP.
type Paging = "limit" | "top";

// Whose type names, sizes and conversions a column's type change follows
// (lib/ddl/columnTypes.ts).
export type TypeRules = "mysql" | "postgres" | "sqlserver";

interface DriverInfo {
  label: string;
  kind: DriverKind;
  quoting: Quoting;
  paging: Paging;
  address: Address;
  // The schema a table is named under between its database and itself.
  defaultSchema?: string;
  // False where the database node is the file itself and names no part of a
  // table's name.
  databaseInTableName: boolean;
  // The port and user name that choosing the kind on the form sets.
  port: number;
  username: string;
  accent: string;
  // The symbol on the form's driver buttons, and the one in the connection list.
  icon: LucideIcon;
  listIcon: LucideIcon;
  // The form shows host, port, login, database and advanced options.
  hostForm: boolean;
  // The wire family whose TLS settings the advanced options offer.
  family?: "mysql" | "postgres";
  // The core refuses table and column names outside its identifier rule
  // (lib/ddl/identifiers.ts) before they enter SQL text.
  checksIdentifiers: boolean;
  // The database nodes are schemas of the one database the connection
  // opened, so the connection's saved database names none of them.
  databasesAreSchemas?: boolean;
  // False where SQL has no TRUNCATE and an unfiltered DELETE empties a table.
  truncates: boolean;
  // The server stores an unquoted name upper-cased, so the create statement
  // writes its names upper-cased, to be found again unquoted.
  upperCasesNames?: boolean;
  // Columns the grid shows that the driver never writes (a key's time to
  // live): no edit or insert cell is offered for them.
  shownOnlyColumns?: readonly string[];
  // A stored row's key never changes (the driver renames no key): the key
  // cells of stored rows are shown only, while an insert row takes its key.
  keepsStoredKeys?: boolean;
  // Result column types whose cells arrive as their JSON document's text, as
  // the server wrote it (a document of JSON null is the text null, apart from
  // NULL): an edit of such a cell is a JSON text too, sent as it stands.
  jsonTextTypes?: readonly string[];
  // Absent where the driver changes no column's type (it refuses a retype).
  typeRules?: TypeRules;
}

interface DriverChoice extends DriverInfo {
  id: DriverType;
}

const sql = {
  kind: "sql",
  quoting: "double",
  paging: "limit",
  address: "host-port",
  databaseInTableName: true,
  icon: Database,
  listIcon: Database,
  hostForm: false,
  checksIdentifiers: true,
  truncates: true,
} as const;
const mysqlFamily = { ...sql, quoting: "backtick", hostForm: true, family: "mysql", typeRules: "mysql" } as const;
const postgresFamily = { ...sql, icon: Cylinder, hostForm: true, family: "postgres", typeRules: "postgres", jsonTextTypes: ["JSON", "JSONB"] } as const;

// In the order the form offers them.
export const DRIVERS: readonly DriverChoice[] = [
  { ...mysqlFamily, id: "mysql", label: "MySQL", port: 3306, username: "root", accent: "#2aa7c9" },
  { ...mysqlFamily, id: "mariadb", label: "MariaDB", port: 3306, username: "root", accent: "#c0765a" },
  { ...postgresFamily, id: "postgres", label: "PostgreSQL", port: 5432, username: "postgres", accent: "#5b9bd5", listIcon: Cylinder, databasesAreSchemas: true },
  { ...postgresFamily, id: "cockroachdb", label: "CockroachDB", port: 26257, username: "root", accent: "#8b6bff" },
  { ...mysqlFamily, id: "tidb", label: "TiDB", port: 4000, username: "root", accent: "#e30c5c" },
  { ...sql, id: "mongodb", label: "MongoDB", kind: "document", port: 27017, username: "", accent: "#00ed64", icon: Leaf, listIcon: Leaf, checksIdentifiers: false },
  { ...sql, id: "redis", label: "Redis", kind: "key-value", port: 6379, username: "", accent: "#dc382d", icon: Zap, hostForm: true, checksIdentifiers: false, shownOnlyColumns: ["ttl"], keepsStoredKeys: true },
  { ...sql, id: "dynamodb", label: "DynamoDB", kind: "key-value", port: 0, username: "", accent: "#6b7cf0", icon: Server, address: "endpoint", checksIdentifiers: false },
  {
    ...sql,
    id: "sqlserver",
    label: "SQL Server",
    quoting: "bracket",
    paging: "top",
    defaultSchema: "dbo",
    port: 1433,
    username: "sa",
    accent: "#cc2927",
    icon: Server,
    listIcon: Server,
    hostForm: true,
    typeRules: "sqlserver",
  },
  { ...sql, id: "oracle", label: "Oracle", port: 1521, username: "system", accent: "#f80000", upperCasesNames: true },
  { ...sql, id: "sqlite", label: "SQLite", address: "file", databaseInTableName: false, port: 0, username: "", accent: "#44a8e0", truncates: false },
];

// A saved record may name a kind this page does not know (a file written by
// another version): it is treated as plain SQL with double-quoted names.
const UNKNOWN_DRIVER: DriverInfo = { ...sql, label: "", port: 0, username: "", accent: "" };

export function driverInfo(driver: DriverType | undefined): DriverInfo {
  return DRIVERS.find((info) => info.id === driver) ?? UNKNOWN_DRIVER;
}

export const isDocumentStore = (driver: DriverType | undefined) => driverInfo(driver).kind === "document";

// False for a column the grid shows but the driver never writes.
export const writesColumn = (driver: DriverType | undefined, column: string) => !driverInfo(driver).shownOnlyColumns?.includes(column);

// Why a stored row's cell of this column takes no edit, or null when it takes
// one: the column is shown only, or it is a key the driver never changes.
export function storedCellShownOnly(driver: DriverType | undefined, column: ColumnInfo): "column" | "key" | null {
  if (!writesColumn(driver, column.name)) return "column";
  if (column.isPrimaryKey && driverInfo(driver).keepsStoredKeys === true) return "key";
  return null;
}

// The names of the columns whose cells are JSON texts on this kind.
export function jsonTextColumns(driver: DriverType | undefined, columns: readonly ColumnInfo[]): ReadonlySet<string> {
  const types = driverInfo(driver).jsonTextTypes ?? [];
  return new Set(columns.filter((column) => types.includes(column.dataType)).map((column) => column.name));
}
