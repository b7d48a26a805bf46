// The drop, truncate and rename statements of each dialect.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../bridge/types";
import { buildDropTruncateSql, buildRenameTableSql, type DropTruncateOperation } from "./tableStatements";

describe("buildDropTruncateSql", () => {
  it.each<[DropTruncateOperation, DriverType, string, string, string]>([
    ["drop", "sqlite", "/data/shop.db", "t", 'DROP TABLE "t";'],
    ["truncate", "sqlite", "/data/shop.db", "t", 'DELETE FROM "t";'],
    ["drop", "sqlserver", "shop", "t", "DROP TABLE [shop].[dbo].[t];"],
    ["truncate", "postgres", "public", "t", 'TRUNCATE TABLE "public"."t";'],
    ["drop", "mariadb", "shop", "a`b", "DROP TABLE `shop`.`a``b`;"],
    ["truncate", "oracle", "hr", "staff", 'TRUNCATE TABLE "hr"."staff";'],
    ["drop", "cockroachdb", 'we"ird', "t", 'DROP TABLE "we""ird"."t";'],
  ])("%s on %s", (operation, driver, database, table, sql) => {
    expect(buildDropTruncateSql(operation, driver, database, table)).toBe(sql);
  });
});

describe("buildRenameTableSql", () => {
  it.each<[DriverType, string, string, string, string]>([
    ["mysql", "shop", "a", "b", "RENAME TABLE `shop`.`a` TO `shop`.`b`;"],
    ["tidb", "shop", "a`x", "b", "RENAME TABLE `shop`.`a``x` TO `shop`.`b`;"],
    ["postgres", "public", "a", "b", 'ALTER TABLE "public"."a" RENAME TO "b";'],
    ["sqlserver", "db", "a", "b", "EXEC sp_rename N'[db].[dbo].[a]', N'b';"],
    ["sqlserver", "db", "o'a", "n'b", "EXEC sp_rename N'[db].[dbo].[o''a]', N'n''b';"],
    ["sqlserver", "db", "x]'y", "b", "EXEC sp_rename N'[db].[dbo].[x]]''y]', N'b';"],
    ["sqlite", "/f.db", "a", 'b"c', 'ALTER TABLE "a" RENAME TO "b""c";'],
    ["oracle", "hr", "a", "b", 'RENAME "A" TO "B";'],
    ["redis", "0", "a", "b", 'ALTER TABLE "a" RENAME TO "b";'],
  ])("%s %s.%s to %s", (driver, database, from, to, sql) => {
    expect(buildRenameTableSql(driver, database, from, to)).toBe(sql);
  });
});
