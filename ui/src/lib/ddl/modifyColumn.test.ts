// The statements shown before a narrowing retype: as each driver's
// modify_column builds them.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../bridge/types";
import { modifyColumnStatements, type ColumnRetype } from "./modifyColumn";

const change = (dataType: string, nullable = true, defaultValue = ""): ColumnRetype => ({ dataType, nullable, defaultValue });

describe("modifyColumnStatements", () => {
  it.each<[DriverType, ColumnRetype, string | undefined, string[] | null]>([
    ["mariadb", change("decimal(10,2)"), "decimal(12,4) DEFAULT NULL COMMENT 'p'", ["ALTER TABLE `shop`.`t` MODIFY COLUMN `pri``ce` decimal(10,2) NULL DEFAULT NULL COMMENT 'p'"]],
    ["mysql", change("varchar(20)", false, "it's \\ \"x\"\n"), undefined, ["ALTER TABLE `shop`.`t` MODIFY COLUMN `pri``ce` varchar(20) NOT NULL DEFAULT 'it\\'s \\\\ \\\"x\\\"\\n'"]],
    [
      "postgres",
      change("numeric(8,2)", false, "1"),
      undefined,
      [
        'ALTER TABLE "shop"."t" ALTER COLUMN "pri`ce" TYPE numeric(8,2)',
        'ALTER TABLE "shop"."t" ALTER COLUMN "pri`ce" SET NOT NULL',
        "ALTER TABLE \"shop\".\"t\" ALTER COLUMN \"pri`ce\" SET DEFAULT '1'",
      ],
    ],
    ["cockroachdb", change("timestamp(0)", true, "a\\b"), undefined, [
      'ALTER TABLE "shop"."t" ALTER COLUMN "pri`ce" TYPE timestamp(0)',
      'ALTER TABLE "shop"."t" ALTER COLUMN "pri`ce" DROP NOT NULL',
      "ALTER TABLE \"shop\".\"t\" ALTER COLUMN \"pri`ce\" SET DEFAULT  E'a\\\\b'",
    ]],
    ["sqlserver", change("nvarchar(10)"), undefined, ["ALTER TABLE [shop].[dbo].[t] ALTER COLUMN [pri`ce] nvarchar(10) NULL"]],
    [
      "sqlserver",
      change("nvarchar(10)", false, "o'k"),
      undefined,
      ["SET XACT_ABORT ON; BEGIN TRANSACTION; ALTER TABLE [shop].[dbo].[t] ALTER COLUMN [pri`ce] nvarchar(10) NOT NULL; ALTER TABLE [shop].[dbo].[t] ADD DEFAULT N'o''k' FOR [pri`ce]; COMMIT TRANSACTION;"],
    ],
    ["sqlite", change("TEXT"), undefined, null],
  ])("%s", (driver, retype, stored, expected) => {
    expect(modifyColumnStatements(driver, "shop", "t", "pri`ce", retype, stored)).toEqual(expected);
  });
});
