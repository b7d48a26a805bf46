// What a connection record must hold before it goes to the core: the first
// problem found, in words for the user, or null.
import { driverInfo } from "../drivers";
import type { ConnectionConfig } from "../bridge/types";

export const SQLITE_PATH_MISSING = "Choose the SQLite database file";
export const SQLITE_PATH_RELATIVE = "The database file path must be absolute (start with /)";
export const PORT_OUT_OF_RANGE = "Port must be between 1 and 65535";

// A relative path would be taken from wherever the program happens to run.
export function sqliteFileProblem(record: ConnectionConfig): string | null {
  if (record.driver !== "sqlite") return null;
  const path = record.filePath ?? "";
  if (path.trim() === "") return SQLITE_PATH_MISSING;
  return path.startsWith("/") ? null : SQLITE_PATH_RELATIVE;
}

// The kinds whose form has a port field of its own; a DynamoDB port only
// names a local endpoint and MongoDB takes its ports from the host list.
function showsPort(record: ConnectionConfig): boolean {
  return driverInfo(record.driver).hostForm || record.driver === "oracle";
}

function portProblem(record: ConnectionConfig): string | null {
  if (!showsPort(record)) return null;
  const { port } = record;
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? null : PORT_OUT_OF_RANGE;
}

export function connectionProblem(record: ConnectionConfig): string | null {
  return sqliteFileProblem(record) ?? portProblem(record);
}
