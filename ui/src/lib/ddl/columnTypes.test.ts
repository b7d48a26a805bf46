// Which type changes narrow a column, so that the statement is shown first.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../bridge/types";
import { typeNarrows } from "./columnTypes";

describe("typeNarrows", () => {
  it.each<[DriverType, string, string, boolean]>([
    // A list entry or bare name takes the server's own unwritten size.
    ["mariadb", "decimal(12,4)", "DECIMAL", true],
    ["mariadb", "decimal(12,4)", "DECIMAL(10,2)", true],
    ["mariadb", "decimal(12,4)", "decimal(14,4)", false],
    ["mariadb", "decimal(12,4)", "decimal(12,5)", true], // one integer digit fewer
    ["mariadb", "decimal(12,4) unsigned", "decimal(12,4)", false],
    ["mariadb", "decimal(10,0)", "DECIMAL", false],
    ["mariadb", "datetime(3)", "DATETIME", true],
    ["mariadb", "datetime(3)", "datetime(6)", false],
    ["mariadb", "datetime(3)", "TIMESTAMP", true],
    ["mariadb", "varchar(40) COLLATE utf8mb4_bin", "VARCHAR(30)", true],
    ["mariadb", "varchar(40) CHARACTER SET latin1", "varchar(255)", false],
    ["mariadb", "varchar(40)", "char(10)", true],
    ["mysql", "time(2)", "time", true],
    ["postgres", "numeric(10,2)", "NUMERIC", false], // unconstrained holds any
    ["postgres", "numeric", "numeric(10,2)", true],
    ["postgres", "numeric(10,2)", "decimal(10,1)", true],
    ["postgres", "timestamp(3) without time zone", "TIMESTAMP", false], // six digits
    ["postgres", "timestamp(3) without time zone", "timestamp(0)", true],
    ["postgres", "timestamp with time zone", "timestamptz(3)", true],
    ["postgres", "character varying(40)", "VARCHAR", false],
    ["postgres", "character varying(40)", "VARCHAR(20)", true],
    ["postgres", 'character varying(40) COLLATE "C"', "character varying(40)", false],
    ["sqlserver", "nvarchar(MAX) COLLATE Latin1_General_CI_AS", "nvarchar(4000)", true],
    ["sqlserver", "datetime2(7)", "datetime2", false],
    ["sqlserver", "datetime2(7)", "datetime2(3)", true],
    ["sqlserver", "decimal(18,0)", "DECIMAL", false],
    // Types of different kinds are not compared.
    ["mariadb", "bigint(20)", "INT", false],
    ["mariadb", "decimal(12,4)", "INT", false],
    ["mariadb", "text", "VARCHAR(10)", false],
  ])("%s: %s to %s narrows: %s", (driver, from, to, narrows) => {
    expect(typeNarrows(driver, from, to)).toBe(narrows);
  });
});
