// Column definitions read from each server's own statements, and restated.
import { describe, expect, it } from "vitest";
import type { QueryResult } from "../bridge/types";
import { mysqlColumnDefinitions, restateMysqlDefinition, sqlServerColumnDefinitions, sqlServerColumnsQuery } from "./columnDefinitions";
import { replyRows } from "../../test/replyRows";

describe("mysqlColumnDefinitions", () => {
  it("reads each column's line of the server's CREATE TABLE", () => {
    const ddl = [
      "CREATE TABLE `t` (",
      "  `id` int(11) NOT NULL AUTO_INCREMENT,",
      "  `price` decimal(10,2) DEFAULT NULL,",
      "  `we``ird` varchar(40) NOT NULL DEFAULT 'a, b',",
      "  PRIMARY KEY (`id`),",
      "  KEY `price` (`price`)",
      ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
    ].join("\n");
    expect([...mysqlColumnDefinitions(ddl)]).toEqual([
      ["id", "int(11) NOT NULL AUTO_INCREMENT"],
      ["price", "decimal(10,2) DEFAULT NULL"],
      ["we`ird", "varchar(40) NOT NULL DEFAULT 'a, b'"],
    ]);
  });

  it("reads the names a server under ANSI_QUOTES writes between double quotes", () => {
    const ddl = [
      'CREATE TABLE "t" (',
      '  "id" int(11) NOT NULL,',
      '  "we""ird" varchar(40) DEFAULT \'say "hi"\',',
      '  PRIMARY KEY ("id")',
      ")",
    ].join("\n");
    expect([...mysqlColumnDefinitions(ddl)]).toEqual([
      ["id", "int(11) NOT NULL"],
      ['we"ird', "varchar(40) DEFAULT 'say \"hi\"'"],
    ]);
  });
});

describe("restateMysqlDefinition", () => {
  it.each<[string, boolean, string, string]>([
    ["decimal(10,2) DEFAULT NULL", true, "", "decimal(10,2) NOT NULL"],
    ["decimal(10,2) DEFAULT NULL", false, "", "decimal(10,2) NULL DEFAULT NULL"],
    ["varchar(40) NOT NULL", false, "", "varchar(40) NULL"],
    ["varchar(40) CHARACTER SET latin1 NOT NULL DEFAULT 'NOT NULL'", false, "", "varchar(40) CHARACTER SET latin1 NULL DEFAULT 'NOT NULL'"],
    ["varchar(40) DEFAULT 'it''s' COMMENT 'x'", true, "'y'", "varchar(40) NOT NULL DEFAULT 'y' COMMENT 'x'"],
    ["int(11) NOT NULL", true, "5", "int(11) NOT NULL DEFAULT 5"],
    ["varchar(10) DEFAULT _utf8mb4'a b'", true, "", "varchar(10) NOT NULL DEFAULT _utf8mb4'a b'"],
    ["bigint(20) unsigned zerofill DEFAULT NULL COMMENT 'DEFAULT NULL'", true, "", "bigint(20) unsigned zerofill NOT NULL COMMENT 'DEFAULT NULL'"],
  ])("%j notNull=%s default=%j", (definition, notNull, typed, restated) => {
    expect(restateMysqlDefinition(definition, notNull, typed)).toBe(restated);
  });
});

describe("SQL Server definitions", () => {
  it("asks sys.columns about the table, its name in a Unicode literal", () => {
    expect(sqlServerColumnsQuery("o'b]x")).toContain("OBJECT_ID(N'[dbo].[o''b]]x]')");
  });

  it("restores length, precision, scale and collation from the catalog's reply", () => {
    const names = ["column_name", "type_name", "is_user_defined", "max_length", "precision", "scale", "collation_name"];
    const result: QueryResult = {
      columns: names.map((name) => ({ name, dataType: "", isNullable: true, isPrimaryKey: false })),
      rows: replyRows([
        ["price", "decimal", false, 9, 10, 2, null],
        ["label", "varchar", false, 40, 0, 0, "Latin1_General_CI_AS"],
        ["title", "nvarchar", false, 80, 0, 0, "SQL_Latin1_General_CP1_CI_AS"],
        ["body", "nvarchar", false, -1, 0, 0, "SQL_Latin1_General_CP1_CI_AS"],
        ["at", "datetime2", false, 8, 27, 3, null],
        ["n", "int", false, 4, 10, 0, null],
        ["code", "Code", true, 10, 0, 0, null],
      ]),
      affectedRows: 0,
      executionTimeMs: 0,
    };
    expect([...sqlServerColumnDefinitions(result)]).toEqual([
      ["price", "decimal(10,2)"],
      ["label", "varchar(40) COLLATE Latin1_General_CI_AS"],
      ["title", "nvarchar(40) COLLATE SQL_Latin1_General_CP1_CI_AS"],
      ["body", "nvarchar(MAX) COLLATE SQL_Latin1_General_CP1_CI_AS"],
      ["at", "datetime2(3)"],
      ["n", "int"],
      ["code", "[Code]"],
    ]);
  });

  it("reads nothing from a reply without the expected columns", () => {
    expect(sqlServerColumnDefinitions({ columns: [], rows: replyRows([]), affectedRows: 0, executionTimeMs: 0 }).size).toBe(0);
  });
});
