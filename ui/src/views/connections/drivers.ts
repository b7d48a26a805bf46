// The connection kinds the form offers, in the order shown, with the port and
// user name that choosing one sets, and each kind's accent colour.
import type { DriverType } from "../../lib/types";

export interface DriverChoice {
  id: DriverType;
  label: string;
  port: number;
  username: string;
  accent: string;
}

export const DRIVER_CHOICES: readonly DriverChoice[] = [
  { id: "mysql", label: "MySQL", port: 3306, username: "root", accent: "#2aa7c9" },
  { id: "mariadb", label: "MariaDB", port: 3306, username: "root", accent: "#c0765a" },
  { id: "postgres", label: "PostgreSQL", port: 5432, username: "postgres", accent: "#5b9bd5" },
  { id: "cockroachdb", label: "CockroachDB", port: 26257, username: "root", accent: "#8b6bff" },
  { id: "tidb", label: "TiDB", port: 4000, username: "root", accent: "#e30c5c" },
  { id: "mongodb", label: "MongoDB", port: 27017, username: "", accent: "#00ed64" },
  { id: "redis", label: "Redis", port: 6379, username: "", accent: "#dc382d" },
  { id: "dynamodb", label: "DynamoDB", port: 0, username: "", accent: "#6b7cf0" },
  { id: "sqlserver", label: "SQL Server", port: 1433, username: "sa", accent: "#cc2927" },
  { id: "oracle", label: "Oracle", port: 1521, username: "system", accent: "#f80000" },
  { id: "sqlite", label: "SQLite", port: 0, username: "", accent: "#44a8e0" },
];

export function driverChoice(id: DriverType): DriverChoice {
  return DRIVER_CHOICES.find((choice) => choice.id === id) ?? DRIVER_CHOICES[0];
}

export const HOST_BASED_DRIVERS: readonly DriverType[] = [
  "mysql",
  "mariadb",
  "tidb",
  "postgres",
  "cockroachdb",
  "redis",
  "sqlserver",
];

export const isMysqlFamily = (driver: DriverType) => driver === "mysql" || driver === "mariadb" || driver === "tidb";
export const isPostgresFamily = (driver: DriverType) => driver === "postgres" || driver === "cockroachdb";
