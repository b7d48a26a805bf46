// The address each kind of connection shows.
import { describe, expect, it } from "vitest";
import { connectionAddress, connectionDetailText } from "./connectionAddress";
import type { ConnectionConfig } from "../bridge/types";

type Record = Pick<ConnectionConfig, "driver" | "host" | "port" | "database" | "filePath">;
const record = (patch: Partial<Record> & Pick<Record, "driver">): Record => ({ host: "localhost", port: 0, ...patch });

describe("the address a connection shows", () => {
  it.each<[string, Record, string, string]>([
    ["a server with a database", record({ driver: "mariadb", host: "db.lan", port: 3306, database: "shop" }), "db.lan:3306", "db.lan:3306 / shop"],
    ["a server without one", record({ driver: "postgres", host: "127.0.0.1", port: 5432 }), "127.0.0.1:5432", "127.0.0.1:5432"],
    ["a SQLite file, without the port it stores", record({ driver: "sqlite", port: 0, filePath: "/home/u/app.db" }), "/home/u/app.db", "/home/u/app.db"],
    ["a SQLite record without a file yet", record({ driver: "sqlite" }), "", ""],
    ["a DynamoDB endpoint URL, without the region", record({ driver: "dynamodb", host: "http://127.0.0.1:20248", database: "eu-west-1" }), "http://127.0.0.1:20248", "http://127.0.0.1:20248"],
    ["a DynamoDB bare host, as the driver reads it", record({ driver: "dynamodb", host: "dyn.lan", port: 0 }), "http://dyn.lan:8000", "http://dyn.lan:8000"],
    ["the vendor's endpoint of the region", record({ driver: "dynamodb", host: "amazonaws.com", database: "eu-west-1" }), "https://dynamodb.eu-west-1.amazonaws.com", "https://dynamodb.eu-west-1.amazonaws.com"],
    ["the vendor's endpoint in China", record({ driver: "dynamodb", host: "amazonaws.com", database: "cn-north-1" }), "https://dynamodb.cn-north-1.amazonaws.com.cn", "https://dynamodb.cn-north-1.amazonaws.com.cn"],
  ])("%s", (_name, given, address, detail) => {
    expect(connectionAddress(given)).toBe(address);
    expect(connectionDetailText(given)).toBe(detail);
  });
});
