// The database a new query tab starts in.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../lib/bridge/types";
import { startingDatabase } from "./queryTabDatabase";

describe("the database a new query tab starts in", () => {
  it.each<[string, DriverType, string | undefined, string[], string | undefined]>([
    ["PostgreSQL: the opened database is no schema, public is listed", "postgres", "postgres", ["app", "public"], "public"],
    ["PostgreSQL: no public schema, the server's search path", "postgres", "postgres", ["app", "audit"], undefined],
    ["PostgreSQL: schemas not loaded, the server's search path", "postgres", "postgres", [], undefined],
    ["PostgreSQL: a listed schema is kept", "postgres", "app", ["app", "public"], "app"],
    ["PostgreSQL: none stays none", "postgres", undefined, ["public"], undefined],
    ["PostgreSQL: the empty text stays", "postgres", "", ["public"], ""],
    ["MySQL: databases are databases, kept even when not listed", "mysql", "shop", ["other"], "shop"],
    ["SQL Server: kept", "sqlserver", "master", [], "master"],
  ])("%s", (_, driver, database, names, expected) => expect(startingDatabase(driver, database, names)).toBe(expected));
});
