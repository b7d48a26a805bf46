// Column definitions read from each server's own statements, and restated.
import { describe, expect, it } from "vitest";
import type { QueryResult } from "../bridge/types";
import {
  modifiedMysqlDefinition,
  mysqlColumnDefinitions,
  mysqlColumnType,
  postgresColumnDefinitions,
  postgresColumnsQuery,
  restateMysqlDefinition,
  sqlServerColumnDefinitions,
  sqlServerColumnsQuery,
} from "./columnDefinitions";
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

describe("mysqlColumnType", () => {
  it.each([
    ["decimal(12,4) DEFAULT NULL", "decimal(12,4)"],
    ["datetime(3) NOT NULL DEFAULT current_timestamp(3)", "datetime(3)"],
    ["int(10) unsigned NOT NULL AUTO_INCREMENT", "int(10) unsigned"],
    ["bigint(20) unsigned zerofill DEFAULT NULL", "bigint(20) unsigned zerofill"],
    ["varchar(40) COLLATE utf8mb4_bin DEFAULT 'COLLATE x'", "varchar(40) COLLATE utf8mb4_bin"],
    ["varchar(40) CHARACTER SET latin1 COLLATE latin1_bin NOT NULL", "varchar(40) CHARACTER SET latin1 COLLATE latin1_bin"],
    ["enum('a b','c''d') NOT NULL", "enum('a b','c''d')"],
    ["longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL CHECK (json_valid(`meta`))", "longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin"],
  ])("%j states %j", (definition, type) => {
    expect(mysqlColumnType(definition)).toBe(type);
  });
});

// The definition the driver's modify_column restates, in its own order.
describe("modifiedMysqlDefinition", () => {
  it.each<[string, string, boolean, string | null, string]>([
    ["decimal(12,4) DEFAULT NULL COMMENT 'p'", "decimal(10,2)", true, null, "decimal(10,2) NULL DEFAULT NULL COMMENT 'p'"],
    ["decimal(12,4) DEFAULT NULL", "decimal(10,2)", false, null, "decimal(10,2) NOT NULL"],
    ["varchar(40) COLLATE utf8mb4_bin NOT NULL DEFAULT 'x'", "varchar(20)", false, null, "varchar(20) COLLATE utf8mb4_bin NOT NULL DEFAULT 'x'"],
    ["varchar(40) COLLATE utf8mb4_bin NOT NULL DEFAULT 'x'", "int", false, "'5'", "int NOT NULL DEFAULT '5'"],
    ["int(11) NOT NULL AUTO_INCREMENT", "bigint", false, null, "bigint NOT NULL AUTO_INCREMENT"],
  ])("%j as %s nullable=%s default=%s", (stored, type, nullable, literal, restated) => {
    expect(modifiedMysqlDefinition(stored, type, nullable, literal)).toBe(restated);
  });
});

describe("PostgreSQL definitions", () => {
  it("asks the catalog about the table, its names in escape-string literals", () => {
    const query = postgresColumnsQuery("o'b\\x", "t");
    expect(query).toContain("n.nspname = E'o''b\\\\x' AND c.relname = E't'");
    expect(query).toContain("pg_catalog.format_type(a.atttypid, a.atttypmod)");
  });

  it("reads each column's type from the reply by its column names", () => {
    const result: QueryResult = {
      columns: ["column_type", "column_name"].map((name) => ({ name, dataType: "", isNullable: true, isPrimaryKey: false })),
      rows: replyRows([
        ["numeric(10,2)", "price"],
        ["timestamp(3) without time zone", "at"],
        ['character varying(40) COLLATE "C"', "code"],
      ]),
      affectedRows: 0,
      executionTimeMs: 0,
    };
    expect([...postgresColumnDefinitions(result)]).toEqual([
      ["price", "numeric(10,2)"],
      ["at", "timestamp(3) without time zone"],
      ["code", 'character varying(40) COLLATE "C"'],
    ]);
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
