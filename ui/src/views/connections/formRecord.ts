// The connection form's record rules: a new record, choosing a driver, keys
// that an emptied field removes, and the MongoDB record that is tested and
// saved.
import { driverInfo } from "../../lib/drivers";
import type { DriverType } from "../../lib/bridge/types";
import {
  buildMongoUri,
  DEFAULT_DYNAMO_REGION,
  defaultMongoFields,
  firstHost,
  LOOPBACK_HOST,
  MONGO_DEFAULT_PORT,
  parseMongoUri,
  type MongoUriFields,
} from "../../lib/connections/uri";
import type { SavedConnection } from "../../stores/connectionStore";

export type MongoMode = "string" | "fields";

export { DEFAULT_DYNAMO_REGION };

function randomUuid(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function newRecord(): SavedConnection {
  return { id: randomUuid(), name: "", driver: "mysql", host: LOOPBACK_HOST, port: 3306, username: "root", password: "", database: "" };
}

// The keys whose meaning belongs to one kind go when another kind is chosen:
// a MongoDB URI or a DynamoDB session token (`connectionString`), a DynamoDB
// region or endpoint (`database`, `host`), a SQLite file (`filePath`); a
// database name means nothing to SQLite either. Other keys stay as typed.
export function chooseDriver(record: SavedConnection, driver: DriverType): SavedConnection {
  const choice = driverInfo(driver);
  const leavingDynamo = record.driver === "dynamodb" && driver !== "dynamodb";
  const next: SavedConnection = {
    ...record,
    driver,
    port: choice.port,
    username: choice.username,
    host: driver === "dynamodb" || leavingDynamo || record.host === "" ? LOOPBACK_HOST : record.host,
  };
  if (driver !== record.driver) delete next.connectionString;
  if (driver !== "sqlite") delete next.filePath;
  if (leavingDynamo || driver === "sqlite") delete next.database;
  if (driver === "dynamodb") next.database = DEFAULT_DYNAMO_REGION;
  if (driver === "sqlserver" && next.trustServerCertificate === undefined) next.trustServerCertificate = false;
  return next;
}

type OptionalTextKey = "group" | "database" | "connectionString" | "appName" | "instanceName";

// An emptied field removes its key; anything else (blanks too) is kept as typed.
export function withOptionalText(record: SavedConnection, key: OptionalTextKey, value: string): SavedConnection {
  const next = { ...record };
  if (value === "") delete next[key];
  else next[key] = value;
  return next;
}

// The port as the number field gives it: empty or unreadable is 0.
export function portFromInput(text: string): number {
  const port = Number(text);
  return text.trim() === "" || Number.isNaN(port) ? 0 : port;
}

export function initialMongoMode(record: SavedConnection | null | undefined): MongoMode {
  return record?.driver === "mongodb" && (record.connectionString ?? "").trim() !== "" ? "string" : "fields";
}

export function initialMongoFields(record: SavedConnection | null | undefined): MongoUriFields {
  const defaults = defaultMongoFields();
  if (record?.driver !== "mongodb") return defaults;
  const text = (record.connectionString ?? "").trim();
  if (text !== "") return { ...defaults, ...parseMongoUri(text) };
  const host = record.host === "" ? LOOPBACK_HOST : record.host;
  const port = record.port === 0 ? MONGO_DEFAULT_PORT : record.port;
  return {
    ...defaults,
    hosts: `${host}:${port}`,
    username: record.username ?? "",
    password: record.password ?? "",
    database: record.database ?? "",
  };
}

// "Fill In Fields": the fields overlaid with what the current text says.
export function fieldsFromConnectionString(fields: MongoUriFields, connectionString: string | undefined): MongoUriFields {
  const text = (connectionString ?? "").trim();
  return text === "" ? fields : { ...fields, ...parseMongoUri(text) };
}

// The record that testing and saving use.
export function recordForSubmit(record: SavedConnection, mode: MongoMode, fields: MongoUriFields): SavedConnection {
  if (record.driver === "sqlite") return sqliteRecord(record);
  if (record.driver !== "mongodb") return record;
  if (mode === "string") {
    const connectionString = (record.connectionString ?? "").trim();
    return mongoRecord(record, connectionString, { ...defaultMongoFields(), ...parseMongoUri(connectionString) });
  }
  return mongoRecord(record, buildMongoUri(fields), fields);
}

function mongoRecord(
  record: SavedConnection,
  connectionString: string,
  source: Pick<MongoUriFields, "hosts" | "username" | "password" | "database">,
): SavedConnection {
  const { host, port } = firstHost(source.hosts);
  const next: SavedConnection = { ...record, connectionString, host, port, username: source.username, password: source.password };
  if (source.database !== "") next.database = source.database;
  return next;
}

// A SQLite record is its file: nothing typed for another kind goes along.
function sqliteRecord(record: SavedConnection): SavedConnection {
  const next: SavedConnection = { id: record.id, name: record.name, driver: "sqlite", host: "", port: 0, username: "", password: "" };
  if (record.group !== undefined) next.group = record.group;
  if (record.filePath !== undefined) next.filePath = record.filePath;
  return next;
}
