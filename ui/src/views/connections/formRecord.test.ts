// The connection form's record rules: new records, driver changes, emptied
// fields and the MongoDB record.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../../lib/bridge/types";
import { buildMongoUri, defaultMongoFields, DYNAMO_SERVICE_DOMAIN } from "../../lib/connections/uri";
import type { SavedConnection } from "../../stores/connectionStore";
import { endpointShown, endpointStored } from "./DynamoFields";
import {
  chooseDriver,
  fieldsFromConnectionString,
  initialMongoFields,
  initialMongoMode,
  newRecord,
  portFromInput,
  recordForSubmit,
  withOptionalText,
} from "./formRecord";

const base = (over: Partial<SavedConnection> = {}): SavedConnection => ({
  id: "id-1",
  name: "n",
  driver: "mysql",
  host: "db.example",
  port: 3306,
  username: "root",
  password: "pw",
  database: "",
  ...over,
});

describe("newRecord", () => {
  it("starts as a MySQL record on the loopback host with a fresh v4 id", () => {
    const record = newRecord();
    expect(record).toMatchObject({ name: "", driver: "mysql", host: "localhost", port: 3306, username: "root", password: "", database: "" });
    expect(record.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newRecord().id).not.toBe(record.id);
  });
});

describe("chooseDriver", () => {
  it.each<[DriverType, number, string]>([
    ["mysql", 3306, "root"],
    ["mariadb", 3306, "root"],
    ["postgres", 5432, "postgres"],
    ["cockroachdb", 26257, "root"],
    ["tidb", 4000, "root"],
    ["mongodb", 27017, ""],
    ["redis", 6379, ""],
    ["dynamodb", 0, ""],
    ["sqlserver", 1433, "sa"],
    ["oracle", 1521, "system"],
    ["sqlite", 0, ""],
  ])("%s sets port %i and user %j", (driver, port, username) => {
    expect(chooseDriver(base({ port: 1, username: "typed" }), driver)).toMatchObject({ driver, port, username });
  });

  it("resets port and user name when the chosen driver is chosen again", () => {
    expect(chooseDriver(base({ port: 9999, username: "me" }), "mysql")).toMatchObject({ port: 3306, username: "root" });
  });

  it("keeps host and database between server kinds, but DynamoDB takes the loopback host and a region", () => {
    expect(chooseDriver(base({ database: "shop" }), "postgres")).toMatchObject({ host: "db.example", database: "shop" });
    expect(chooseDriver(base({ host: "" }), "postgres").host).toBe("localhost");
    expect(chooseDriver(base({ database: "shop" }), "dynamodb")).toMatchObject({ host: "localhost", database: "us-east-1" });
  });

  it("keeps settings that mean the same to the next kind", () => {
    expect(chooseDriver(base({ sslMode: "verify_ca" }), "postgres").sslMode).toBe("verify_ca");
    expect(chooseDriver(base({ driver: "mongodb", connectionString: "mongodb://h" }), "mongodb").connectionString).toBe("mongodb://h");
    expect(chooseDriver(base({ driver: "sqlite", filePath: "/tmp/a.db" }), "sqlite").filePath).toBe("/tmp/a.db");
  });

  // What one kind stored must not act as something else in the next: a
  // region as a database or file, a session token as a URI.
  it.each<[string, Partial<SavedConnection>, DriverType, Partial<SavedConnection>, string[]]>([
    ["DynamoDB to SQLite", { driver: "dynamodb", host: "http://127.0.0.1:8000", database: "eu-west-1", connectionString: "TOKEN" }, "sqlite", {}, ["database", "connectionString", "filePath"]],
    ["DynamoDB to Redis", { driver: "dynamodb", host: "amazonaws.com", database: "us-east-1", connectionString: "TOKEN" }, "redis", { host: "localhost" }, ["database", "connectionString"]],
    ["MongoDB to DynamoDB", { driver: "mongodb", connectionString: "mongodb://al:pw@h/db" }, "dynamodb", { database: "us-east-1" }, ["connectionString"]],
    ["MySQL to SQLite", { database: "shop" }, "sqlite", {}, ["database", "filePath"]],
    ["SQLite to PostgreSQL", { driver: "sqlite", filePath: "/tmp/a.db" }, "postgres", { host: "db.example" }, ["filePath"]],
  ])("%s drops the keys that meant something else", (_label, from, driver, kept, dropped) => {
    const next = chooseDriver(base(from), driver);
    expect(next).toMatchObject({ driver, ...kept });
    for (const key of dropped) expect(next).not.toHaveProperty(key);
  });

  it("sets trust to false for SQL Server only when the record has no such key", () => {
    expect(chooseDriver(base(), "sqlserver").trustServerCertificate).toBe(false);
    expect(chooseDriver(base({ trustServerCertificate: true }), "sqlserver").trustServerCertificate).toBe(true);
    expect(chooseDriver(base(), "postgres")).not.toHaveProperty("trustServerCertificate");
  });
});

describe("field helpers", () => {
  it.each([
    ["", undefined],
    ["  ", "  "],
    ["Prod", "Prod"],
  ])("the group field %j stores %j", (typed, stored) => {
    const record = withOptionalText(base({ group: "old" }), "group", typed);
    expect(record.group).toBe(stored);
    expect("group" in record).toBe(stored !== undefined);
  });

  it.each([
    ["5432", 5432],
    ["", 0],
    ["abc", 0],
    ["1.5", 1.5],
    ["70000", 70000],
  ])("port %j reads %d", (text, port) => {
    expect(portFromInput(text)).toBe(port);
  });

  it.each([
    ["", ""],
    ["   ", ""],
    [DYNAMO_SERVICE_DOMAIN, ""],
    [`dynamodb.us-east-1.${DYNAMO_SERVICE_DOMAIN}`, ""],
    ["localhost", "localhost"],
  ])("the DynamoDB endpoint %j shows %j", (host, shown) => {
    expect(endpointShown(host)).toBe(shown);
  });

  it("stores the vendor's domain when the endpoint is emptied", () => {
    expect(endpointStored("")).toBe(DYNAMO_SERVICE_DOMAIN);
    expect(endpointStored("http://127.0.0.1")).toBe("http://127.0.0.1");
  });
});

describe("MongoDB form state", () => {
  it.each([
    ["a record with a URI", base({ driver: "mongodb", connectionString: " mongodb://u:p@h:1/db " }), "string"],
    ["a record with a blank URI", base({ driver: "mongodb", connectionString: "  " }), "fields"],
    ["another driver", base({ connectionString: "mongodb://h" }), "fields"],
    ["a new record", null, "fields"],
  ])("opens %s in %s mode", (_label, record, mode) => {
    expect(initialMongoMode(record)).toBe(mode);
  });

  it("reads the fields from the URI, or from host and port", () => {
    expect(initialMongoFields(base({ driver: "mongodb", connectionString: "mongodb://u:p@h:1/db" }))).toMatchObject({ hosts: "h:1", username: "u", password: "p", database: "db", authSource: "admin" });
    expect(initialMongoFields(base({ driver: "mongodb", host: "", port: 0, username: "u", database: "d" }))).toMatchObject({ hosts: "localhost:27017", username: "u", password: "pw", database: "d" });
    expect(initialMongoFields(base())).toEqual(defaultMongoFields());
  });

  it("keeps the fields when the text is blank or unreadable", () => {
    const fields = { ...defaultMongoFields(), hosts: "keep:1" };
    expect(fieldsFromConnectionString(fields, "   ")).toEqual(fields);
    expect(fieldsFromConnectionString(fields, "mongodb://u%zz@h")).toEqual(fields);
  });
});

describe("recordForSubmit", () => {
  it("sends a SQLite record with its file and nothing typed for another kind", () => {
    const record = base({ driver: "sqlite", group: "G", filePath: "/tmp/a.db", database: "us-east-1", connectionString: "TOKEN", sslMode: "require" });
    expect(recordForSubmit(record, "fields", defaultMongoFields())).toEqual({
      id: "id-1",
      name: "n",
      group: "G",
      driver: "sqlite",
      host: "",
      port: 0,
      username: "",
      password: "",
      filePath: "/tmp/a.db",
    });
  });

  it("leaves other drivers' records as they stand", () => {
    const record = base({ port: 1.5 });
    expect(recordForSubmit(record, "fields", defaultMongoFields())).toBe(record);
  });

  it.each([
    ["a URI", " mongodb://al:pw@h1:28000,h2/shop ", { connectionString: "mongodb://al:pw@h1:28000,h2/shop", host: "h1", port: 28000, username: "al", password: "pw", database: "shop" }],
    ["a blank text", "   ", { connectionString: "", host: "localhost", port: 27017, username: "", password: "", database: "kept" }],
    ["an unreadable URI", "mongodb://u%zz:p@h:5/x", { connectionString: "mongodb://u%zz:p@h:5/x", host: "localhost", port: 27017, username: "", password: "", database: "kept" }],
    ["a URI with port 0", "mongodb://h:0", { host: "h", port: 27017, database: "kept" }],
  ])("in connection-string mode with %s", (_label, text, expected) => {
    const record = base({ driver: "mongodb", connectionString: text, database: "kept" });
    expect(recordForSubmit(record, "string", defaultMongoFields())).toMatchObject(expected);
  });

  it("in fields mode builds the URI and takes host, login and database from the fields", () => {
    const fields = { ...defaultMongoFields(), hosts: "a:1,b:2", username: "u", password: "p w", database: "" };
    const record = base({ driver: "mongodb", database: "kept" });
    expect(recordForSubmit(record, "fields", fields)).toMatchObject({
      connectionString: buildMongoUri(fields),
      host: "a",
      port: 1,
      username: "u",
      password: "p w",
      database: "kept",
    });
  });
});
