// MongoDB URIs parsed and built, round trips, and credentials kept out of
// what is shown.
import { describe, expect, it } from "vitest";
import {
  buildMongoUri,
  defaultMongoFields,
  firstHost,
  hasUriCredentials,
  maskUriCredentials,
  parseMongoUri,
  shortMaskedUri,
  type MongoUriFields,
} from "./uri";

const fields = (over: Partial<MongoUriFields>): MongoUriFields => ({ ...defaultMongoFields(), ...over });

describe("parseMongoUri", () => {
  it.each<[string, string, Partial<MongoUriFields>]>([
    ["a plain URI", "mongodb://h1:27017/db", { scheme: "mongodb://", hosts: "h1:27017", database: "db", username: "", password: "" }],
    [
      "credentials and several hosts",
      "mongodb://us%40er:p%3Aw:x@h1:1,h2:2/my%20db?replicaSet=rs0",
      { username: "us@er", password: "p:w:x", hosts: "h1:1,h2:2", database: "my db", replicaSet: "rs0" },
    ],
    ["the last @ ends the credentials", "mongodb://u:p@ss@h", { username: "u", password: "p@ss", hosts: "h" }],
    ["an SRV URI turns TLS on", "mongodb+srv://u:p@cluster.example.net/db", { scheme: "mongodb+srv://", tls: true, hosts: "cluster.example.net" }],
    ["an empty host list", "mongodb://", { hosts: "localhost:27017", database: "" }],
    ["a text without a scheme is read whole", "u:p@h1:27017/db", { scheme: "mongodb://", username: "u", password: "p", hosts: "h1:27017", database: "db" }],
    ["a host without a scheme keeps its first characters", "localhost:27017", { hosts: "localhost:27017" }],
    [
      "query parameters, first of repeated keys",
      "mongodb://h/?authSource=a+b&authSource=other&authMechanism=PLAIN&tls=true&tlsInsecure=true",
      { authSource: "a b", authMechanism: "PLAIN", tls: true, tlsAllowInvalid: true },
    ],
    ["ssl=true also turns TLS on", "mongodb://h/?ssl=true&tlsAllowInvalidCertificates=true", { tls: true, tlsAllowInvalid: true }],
    ["TLS needs exactly true", "mongodb://h/?tls=TRUE", { tls: false, tlsAllowInvalid: false, authSource: "admin", authMechanism: "Default", replicaSet: "" }],
  ])("%s", (_label, text, expected) => {
    expect(parseMongoUri(text)).toMatchObject(expected);
  });

  it.each(["mongodb://u%zz:p@h", "mongodb://u:p%@h", "mongodb://h/db%4"])("gives an empty record for %s", (text) => {
    expect(parseMongoUri(text)).toEqual({});
  });
});

describe("buildMongoUri", () => {
  it.each<[string, Partial<MongoUriFields>, string]>([
    ["the defaults", {}, "mongodb://localhost:27017"],
    ["an empty host list", { hosts: "" }, "mongodb://localhost:27017"],
    ["encoded credentials and database", { username: "a@b", password: "p:w/", database: "my db" }, "mongodb://a%40b:p%3Aw%2F@localhost:27017/my%20db"],
    ["an empty password", { username: "u" }, "mongodb://u:@localhost:27017"],
    ["no user drops the password", { password: "p" }, "mongodb://localhost:27017"],
    [
      "every parameter in order",
      { authSource: "ext db", authMechanism: "SCRAM-SHA-256", replicaSet: "rs0", tls: true, tlsAllowInvalid: true },
      "mongodb://localhost:27017/?authSource=ext%20db&authMechanism=SCRAM-SHA-256&replicaSet=rs0&tls=true&tlsAllowInvalidCertificates=true",
    ],
    ["an auth source alone still has the path's slash", { authSource: "users" }, "mongodb://localhost:27017/?authSource=users"],
    ["an auth mechanism alone still has the path's slash", { authMechanism: "PLAIN" }, "mongodb://localhost:27017/?authMechanism=PLAIN"],
    ["a database before the options", { database: "shop", authSource: "users" }, "mongodb://localhost:27017/shop?authSource=users"],
    ["invalid certificates only with TLS", { tlsAllowInvalid: true }, "mongodb://localhost:27017"],
    ["no TLS parameters for SRV", { scheme: "mongodb+srv://", hosts: "c.example.net", tls: true, tlsAllowInvalid: true }, "mongodb+srv://c.example.net"],
  ])("%s", (_label, over, expected) => {
    expect(buildMongoUri(fields(over))).toBe(expected);
  });

  it("brings a database with a space back unchanged through a round trip", () => {
    const built = buildMongoUri(fields({ database: "sales data", username: "u", password: "p w" }));
    expect(parseMongoUri(built)).toMatchObject({ database: "sales data", username: "u", password: "p w" });
  });
});

describe("firstHost", () => {
  it.each([
    ["h1:28000,h2:28001", "h1", 28000],
    ["h1", "h1", 27017],
    ["h1:", "h1", 27017],
    ["h1:0", "h1", 27017],
    ["h1:12ab", "h1", 12],
    [":5000", "localhost", 5000],
    ["", "localhost", 27017],
  ])("%s", (hosts, host, port) => {
    expect(firstHost(hosts)).toEqual({ host, port });
  });
});

describe("credentials in URIs", () => {
  it.each([
    ["mongodb://u:p@h/db", true, "mongodb://***:***@h/db"],
    ["mongodb://u:p@ss:w@h", true, "mongodb://***:***@h"],
    ["redis://:secret@cache:6379/0", true, "redis://***:***@cache:6379/0"],
    ["mongodb://user@h", false, "mongodb://user@h"],
    ["mongodb://h:27017/db", false, "mongodb://h:27017/db"],
    ["mongodb+srv://a:b@c.example.net/?w=1", true, "mongodb+srv://***:***@c.example.net/?w=1"],
    ["TOKEN-without-slashes:x@y", false, "TOKEN-without-slashes:x@y"],
  ])("%s", (text, credential, masked) => {
    expect(hasUriCredentials(text)).toBe(credential);
    expect(maskUriCredentials(text)).toBe(masked);
  });

  // "mongodb://***:***@" is 18 characters; the host pads to the length wanted.
  const maskedOfLength = (length: number) => `mongodb://alice:s3cret@${"h".repeat(length - 18)}`;

  it.each([
    [47, false],
    [48, false],
    [49, true],
  ])("a masked URI of %i characters is cut: %s", (length, cut) => {
    const text = maskedOfLength(length);
    expect(maskUriCredentials(text)).toHaveLength(length);
    const shown = shortMaskedUri(text);
    expect(shown).toBe(cut ? `${maskUriCredentials(text).slice(0, 48)}…` : maskUriCredentials(text));
    expect(shown).not.toContain("s3cret");
  });
});
