// The query text a table of each kind opens with.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../../lib/bridge/types";
import { tableQueryText } from "./queryText";

describe("table query text", () => {
  it.each<{ driver: DriverType; database: string; table: string; text: string }>([
    { driver: "mysql", database: "shop", table: "users", text: "SELECT * FROM `shop`.`users` LIMIT 100" },
    { driver: "mariadb", database: "s`b", table: "t`x", text: "SELECT * FROM `s``b`.`t``x` LIMIT 100" },
    { driver: "tidb", database: "shop", table: "users", text: "SELECT * FROM `shop`.`users` LIMIT 100" },
    { driver: "postgres", database: "public", table: 'we"ird', text: 'SELECT * FROM "public"."we""ird" LIMIT 100' },
    { driver: "cockroachdb", database: "public", table: "t", text: 'SELECT * FROM "public"."t" LIMIT 100' },
    { driver: "redis", database: "0", table: "string", text: 'SELECT * FROM "0"."string" LIMIT 100' },
    { driver: "dynamodb", database: "default", table: "Music", text: 'SELECT * FROM "default"."Music" LIMIT 100' },
    { driver: "sqlite", database: "main", table: 'a"b', text: 'SELECT * FROM "a""b" LIMIT 100' },
    { driver: "sqlserver", database: "shop", table: "odd]name", text: "SELECT TOP 100 * FROM [shop].[dbo].[odd]]name]" },
    { driver: "mongodb", database: "app", table: "users", text: '{"find": "users", "filter": {}, "limit": 100}' },
    { driver: "mongodb", database: "app", table: 'we"ird\\name', text: '{"find": "we\\"ird\\\\name", "filter": {}, "limit": 100}' },
  ])("$driver $database.$table", ({ driver, database, table, text }) => {
    expect(tableQueryText(driver, database, table)).toBe(text);
  });
});
