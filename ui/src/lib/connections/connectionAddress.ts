// The place a saved connection reaches, as the connection list and the status
// bar show it: a host and port, a SQLite file, or a DynamoDB endpoint as the
// driver reads the record (core: db/dynamodb/options, client).
import { driverInfo } from "../drivers";
import type { ConnectionConfig } from "../bridge/types";
import { DEFAULT_DYNAMO_REGION, DYNAMO_LOCAL_PORT, DYNAMO_SERVICE_DOMAIN } from "./uri";

type AddressedRecord = Pick<ConnectionConfig, "driver" | "host" | "port" | "database" | "filePath">;

function dynamoEndpoint(record: AddressedRecord): string {
  const host = record.host.trim();
  if (host === "" || host === DYNAMO_SERVICE_DOMAIN) {
    const region = record.database || DEFAULT_DYNAMO_REGION;
    return `https://dynamodb.${region}.${DYNAMO_SERVICE_DOMAIN}${region.startsWith("cn-") ? ".cn" : ""}`;
  }
  if (host.startsWith("http://") || host.startsWith("https://")) return host;
  return `http://${host}:${record.port === 0 ? DYNAMO_LOCAL_PORT : record.port}`;
}

export function connectionAddress(record: AddressedRecord): string {
  const address = driverInfo(record.driver).address;
  if (address === "file") return record.filePath ?? "";
  if (address === "endpoint") return dynamoEndpoint(record);
  return `${record.host}:${record.port}`;
}

// The address and, where the kind has databases to name, the saved one.
export function connectionDetailText(record: AddressedRecord): string {
  const address = connectionAddress(record);
  return driverInfo(record.driver).address === "host-port" && record.database ? `${address} / ${record.database}` : address;
}
