// Identifier quoting and qualified table names of each dialect.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../bridge/types";
import { qualifiedTableName, quoteSqlIdentifier } from "./quote";

describe("quoteSqlIdentifier", () => {
  it.each<[DriverType, string, string]>([
    ["mysql", "a`b", "`a``b`"],
    ["mariadb", 'say "hi"', '`say "hi"`'],
    ["tidb", "[x]", "`[x]`"],
    ["sqlserver", "a]b[c", "[a]]b[c]"],
    ["postgres", 'a"b', '"a""b"'],
    ["cockroachdb", "a`b]", '"a`b]"'],
    ["sqlite", "", '""'],
    ["oracle", "Mixed", '"Mixed"'],
    // A kind this page does not know is quoted as plain SQL.
    ["neo" as DriverType, 'x"', '"x"""'],
  ])("%s quotes %j as %s", (driver, name, expected) => {
    expect(quoteSqlIdentifier(driver, name)).toBe(expected);
  });
});

describe("qualifiedTableName", () => {
  it.each<[DriverType, string | null, string, string]>([
    ["mysql", "shop", "orders", "`shop`.`orders`"],
    ["tidb", "a`b", "c", "`a``b`.`c`"],
    ["postgres", "public", "users", '"public"."users"'],
    ["cockroachdb", "defaultdb", 'we"ird', '"defaultdb"."we""ird"'],
    ["sqlserver", "app", "t]1", "[app].[dbo].[t]]1]"],
    ["sqlite", "main", "notes", '"notes"'],
    ["oracle", "HR", "STAFF", '"HR"."STAFF"'],
    ["mongodb", "db", "coll", '"db"."coll"'],
    ["neo" as DriverType, "d", "t", '"d"."t"'],
    // Without a database the table stands alone, default schema too.
    ["sqlserver", null, "t", "[t]"],
    ["mysql", null, "t", "`t`"],
    // An empty database name is still a part of the name.
    ["postgres", "", "t", '""."t"'],
  ])("%s names %j.%j as %s", (driver, database, table, expected) => {
    expect(qualifiedTableName(driver, database, table)).toBe(expected);
  });
});
