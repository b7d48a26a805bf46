// Which parts of a saved connection are secret, how they leave the record for
// the secret store and how they come back. The connections file never holds
// what `splitCredentials` puts into `secret`.
import type { ConnectionConfig } from "../lib/bridge/types";
import { hasUriCredentials } from "../lib/connections/uri";

export type SavedConnection = ConnectionConfig;

interface Credentials {
  password?: string;
  connectionString?: string;
}

// A connection string is secret when it carries a user name and password,
// when it is a DynamoDB session token, or when it was kept as secret before
// (`knownSecret`): a session token stays secret after the driver changes.
export function connectionStringIsCredential(record: SavedConnection, knownSecret?: string): boolean {
  const text = record.connectionString;
  if (typeof text !== "string" || text === "") return false;
  return record.driver === "dynamodb" || hasUriCredentials(text) || text === knownSecret;
}

export function splitCredentials(
  record: SavedConnection,
  knownSecret?: string,
): { stored: Record<string, unknown>; secret: Credentials } {
  const secret: Credentials = {};
  if (typeof record.password === "string" && record.password !== "") secret.password = record.password;
  const secretString = connectionStringIsCredential(record, knownSecret);
  if (secretString) secret.connectionString = record.connectionString;
  const stored: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(record)) {
    if (key === "password" || (key === "connectionString" && secretString)) continue;
    stored[key] = value;
  }
  return { stored, secret };
}

// The secret-store entry of one connection: a JSON object of its credentials,
// or null when it has none (the entry is then removed).
export function secretEntryText(secret: Credentials): string | null {
  return secret.password === undefined && secret.connectionString === undefined ? null : JSON.stringify(secret);
}

export function parseSecretEntry(text: string | null): Credentials {
  if (text === null) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return {};
  }
  if (typeof parsed !== "object" || parsed === null) return {};
  const entry = parsed as Record<string, unknown>;
  const credentials: Credentials = {};
  if (typeof entry.password === "string") credentials.password = entry.password;
  if (typeof entry.connectionString === "string") credentials.connectionString = entry.connectionString;
  return credentials;
}

// True when the file's copy of the record still carries credentials (a file
// written before they moved to the secret store).
export function holdsCredentialsInFile(record: SavedConnection): boolean {
  return (typeof record.password === "string" && record.password !== "") || connectionStringIsCredential(record);
}

// The record as the page keeps it: credentials the file lacks are taken from
// the secret entry; what the file holds stands; a password found nowhere is
// empty.
export function withCredentials(record: SavedConnection, secret: Credentials): SavedConnection {
  const whole = { ...record };
  if (typeof whole.password !== "string") whole.password = secret.password ?? "";
  if (whole.connectionString === undefined && secret.connectionString !== undefined) {
    whole.connectionString = secret.connectionString;
  }
  return whole;
}
