// The records the page refuses to hand to the core, and the words it uses.
import { describe, expect, it } from "vitest";
import { connectionProblem, PORT_OUT_OF_RANGE, SQLITE_PATH_MISSING, SQLITE_PATH_RELATIVE } from "./connectionChecks";
import type { ConnectionConfig } from "../bridge/types";

const record = (over: Partial<ConnectionConfig>): ConnectionConfig => ({
  id: "id-1",
  name: "n",
  driver: "mysql",
  host: "localhost",
  port: 3306,
  username: "root",
  password: "",
  ...over,
});

describe("connectionProblem", () => {
  it.each<[string, Partial<ConnectionConfig>, string | null]>([
    ["a SQLite record with no file path", { driver: "sqlite", port: 0 }, SQLITE_PATH_MISSING],
    ["a SQLite record with a blank file path", { driver: "sqlite", port: 0, filePath: "   " }, SQLITE_PATH_MISSING],
    ["a SQLite record whose only path is a leftover region", { driver: "sqlite", port: 0, database: "us-east-1" }, SQLITE_PATH_MISSING],
    ["a relative SQLite path", { driver: "sqlite", port: 0, filePath: "data/shop.db" }, SQLITE_PATH_RELATIVE],
    ["a home-relative SQLite path", { driver: "sqlite", port: 0, filePath: "~/shop.db" }, SQLITE_PATH_RELATIVE],
    ["a SQLite path with a leading blank", { driver: "sqlite", port: 0, filePath: " /tmp/shop.db" }, SQLITE_PATH_RELATIVE],
    ["an absolute SQLite path", { driver: "sqlite", port: 0, filePath: "/tmp/shop.db" }, null],
    ["port 0 (an unreadable port)", { port: 0 }, PORT_OUT_OF_RANGE],
    ["a negative port", { driver: "postgres", port: -5 }, PORT_OUT_OF_RANGE],
    ["a fractional port", { port: 1.5 }, PORT_OUT_OF_RANGE],
    ["port 65536", { driver: "redis", port: 65536 }, PORT_OUT_OF_RANGE],
    ["a port that is not a number", { driver: "sqlserver", port: Number.NaN }, PORT_OUT_OF_RANGE],
    ["an Oracle port out of range", { driver: "oracle", port: 70000 }, PORT_OUT_OF_RANGE],
    ["port 1", { port: 1 }, null],
    ["port 65535", { driver: "cockroachdb", port: 65535 }, null],
    ["DynamoDB, which has no port of its own", { driver: "dynamodb", port: 0 }, null],
    ["MongoDB, whose ports are in its host list", { driver: "mongodb", port: 0 }, null],
  ])("%s", (_label, over, problem) => {
    expect(connectionProblem(record(over))).toBe(problem);
  });
});
