// Which parts of a record go to the secret store, and how they come back.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../lib/bridge/types";
import {
  connectionStringIsCredential,
  parseSecretEntry,
  splitCredentials,
  withCredentials,
  type SavedConnection,
} from "./connectionCredentials";

function record(driver: DriverType, connectionString?: string, extra: Partial<SavedConnection> = {}): SavedConnection {
  const base: SavedConnection = { id: "a", name: "A", driver, host: "h", port: 1, username: "u", password: "" };
  return connectionString === undefined ? { ...base, ...extra } : { ...base, connectionString, ...extra };
}

describe("connectionStringIsCredential", () => {
  it.each<[string, DriverType, string | undefined, string | undefined, boolean]>([
    ["a MongoDB URI with user and password", "mongodb", "mongodb://u:p@h/db", undefined, true],
    ["a MongoDB URI with a user only", "mongodb", "mongodb://u@h/db", undefined, false],
    ["a MongoDB URI without userinfo", "mongodb", "mongodb://h:27017/db", undefined, false],
    ["an SRV URI with credentials", "mongodb", "mongodb+srv://u:p@cluster.example.net", undefined, true],
    ["a password with an unencoded @", "mongodb", "mongodb://u:p@ss@h", undefined, true],
    ["a Redis URL with a password only", "redis", "redis://:secret@cache:6379", undefined, true],
    ["a URI with credentials on a MySQL record", "mysql", "mongodb://u:p@h", undefined, true],
    ["a DynamoDB session token", "dynamodb", "TOKEN", undefined, true],
    ["a session token kept after the driver changed", "mysql", "TOKEN", "TOKEN", true],
    ["another text than the one kept", "mysql", "OTHER", "TOKEN", false],
    ["an empty DynamoDB token", "dynamodb", "", undefined, false],
    ["no connection string", "dynamodb", undefined, undefined, false],
    ["a text without a scheme", "mongodb", "u:p@h", undefined, false],
  ])("%s", (_label, driver, text, known, expected) => {
    expect(connectionStringIsCredential(record(driver, text), known)).toBe(expected);
  });
});

describe("splitCredentials", () => {
  it("leaves credentials out of the stored copy in the record's key order", () => {
    const rec = record("mongodb", "mongodb://u:p@h", { password: "p", database: "db" });
    const { stored, secret } = splitCredentials(rec);
    expect(Object.keys(stored)).toEqual(["id", "name", "driver", "host", "port", "username", "database"]);
    expect(secret).toEqual({ password: "p", connectionString: "mongodb://u:p@h" });
  });

  it("keeps a plain connection string and an empty password out of the secret", () => {
    const { stored, secret } = splitCredentials(record("mongodb", "mongodb://h"));
    expect(stored.connectionString).toBe("mongodb://h");
    expect(stored).not.toHaveProperty("password");
    expect(secret).toEqual({});
  });
});

describe("secret entries", () => {
  it.each([
    [null, {}],
    ["not json", {}],
    ["42", {}],
    [JSON.stringify({ password: "p", connectionString: 3 }), { password: "p" }],
    [JSON.stringify({ password: "p", connectionString: "c" }), { password: "p", connectionString: "c" }],
  ])("reads %s", (text, expected) => {
    expect(parseSecretEntry(text)).toEqual(expected);
  });

  it("fills only the keys the file lacks", () => {
    const fromFile = { ...record("mysql"), password: undefined } as unknown as SavedConnection;
    expect(withCredentials(fromFile, { password: "k" }).password).toBe("k");
    expect(withCredentials(record("mysql", undefined, { password: "f" }), { password: "k" }).password).toBe("f");
    expect(withCredentials(record("mongodb", "mongodb://h"), { connectionString: "x" }).connectionString).toBe("mongodb://h");
  });
});
