// Which type changes keep every stored value, so that the others are shown
// first: each pair both ways where the way back loses values.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../bridge/types";
import { retypeEffect, retypeKeepsValues } from "./columnTypes";

type Case = [DriverType, string, string, boolean];

describe("retypeKeepsValues", () => {
  it.each<Case>([
    // Within one family: a list entry or bare name takes the server's own unwritten size.
    ["mariadb", "decimal(12,4)", "DECIMAL", false],
    ["mariadb", "decimal(12,4)", "DECIMAL(10,2)", false],
    ["mariadb", "decimal(12,4)", "decimal(14,4)", true],
    ["mariadb", "decimal(14,4)", "decimal(12,4)", false],
    ["mariadb", "decimal(12,4)", "decimal(12,5)", false], // one integer digit fewer
    ["mariadb", "decimal(12,4) unsigned", "decimal(12,4)", true],
    ["mariadb", "decimal(12,4)", "decimal(12,4) unsigned", false],
    ["mariadb", "decimal(10,0)", "DECIMAL", true],
    ["mariadb", "datetime(3)", "DATETIME", false],
    ["mariadb", "datetime(3)", "datetime(6)", true],
    ["mariadb", "datetime(3)", "TIMESTAMP", false],
    ["mariadb", "varchar(40) COLLATE utf8mb4_bin", "VARCHAR(30)", false],
    ["mariadb", "varchar(40) CHARACTER SET latin1", "varchar(255)", true],
    ["mariadb", "varchar(40) CHARACTER SET latin1", "varchar(255) CHARACTER SET ascii", false],
    ["mariadb", "varchar(40)", "char(10)", false],
    ["mysql", "time(2)", "time", false],
    ["mariadb", "int(11)", "BIGINT", true],
    ["mariadb", "bigint(20)", "INT", false],
    ["mariadb", "tinyint(1)", "INT", true], // BOOLEAN
    ["mariadb", "int(11)", "BOOLEAN", false],
    ["mariadb", "int(10) unsigned", "INT", false],
    ["mariadb", "int(10) unsigned zerofill", "BIGINT", true],
    ["mariadb", "int(11)", "int unsigned", false],
    ["mariadb", "varchar(255)", "TEXT", true],
    ["mariadb", "text", "VARCHAR(255)", false],
    ["mariadb", "varchar(20000)", "TEXT", false], // 80,000 bytes of four-byte characters
    ["mariadb", "text", "LONGTEXT", true],
    ["mariadb", "longtext", "TEXT", false],
    ["mariadb", "tinytext", "varchar(255)", true],
    ["mariadb", "varbinary(10)", "BLOB", true],
    ["mariadb", "binary(4)", "varbinary(4)", true],
    ["mariadb", "varbinary(4)", "binary(8)", false],
    ["mariadb", "bit(3)", "bit(8)", true],
    ["mariadb", "enum('a','b')", "ENUM('a', 'b')", true],
    ["mariadb", "enum('a','b')", "enum('A','b')", false],
    ["mariadb", "float", "DOUBLE", false], // 0.1 would read 0.10000000149011612
    // Across families: exact numbers to integers or floats, floats to integers.
    ["mariadb", "decimal(12,4)", "INT", false],
    ["mariadb", "decimal(10,2)", "FLOAT", false],
    ["mariadb", "float", "BOOLEAN", false],
    ["mariadb", "double", "BIGINT", false],
    ["mariadb", "int(11)", "FLOAT", false], // 31 bits in a 24-bit mantissa
    ["mariadb", "smallint(6)", "FLOAT", true],
    ["mariadb", "int(11)", "DOUBLE", true],
    ["mariadb", "int(11)", "DECIMAL(10,0)", true],
    ["mariadb", "int(11)", "DECIMAL(10,2)", false],
    ["mariadb", "bigint(20) unsigned", "decimal(20,0)", true],
    ["mariadb", "bigint(20)", "decimal(18,0)", false],
    ["mariadb", "datetime", "DATE", false],
    ["mariadb", "int(11)", "VARCHAR(255)", false],
    ["mariadb", "json", "TEXT", false], // a type the tables do not know
    // PostgreSQL
    ["postgres", "numeric(10,2)", "NUMERIC", true], // unconstrained holds any
    ["postgres", "numeric", "numeric(10,2)", false],
    ["postgres", "numeric(10,2)", "decimal(10,1)", false],
    ["postgres", "numeric(4,1)", "INTEGER", false],
    ["postgres", "numeric(4,1)", "INT", false],
    ["postgres", "integer", "numeric(10,0)", true],
    ["postgres", "integer", "BIGINT", true],
    ["postgres", "bigint", "INTEGER", false],
    ["postgres", "integer", "REAL", false],
    ["postgres", "integer", "DOUBLE PRECISION", true],
    ["postgres", "real", "DOUBLE PRECISION", false],
    ["postgres", "double precision", "float8", true],
    ["postgres", "timestamp(3) without time zone", "TIMESTAMP", true], // six digits
    ["postgres", "timestamp(3) without time zone", "timestamp(0)", false],
    ["postgres", "timestamp with time zone", "timestamptz(3)", false],
    ["postgres", "timestamp(0) with time zone", "TIMESTAMPTZ", true],
    ["postgres", "timestamp without time zone", "TIMESTAMPTZ", false],
    ["postgres", "timestamp without time zone", "DATE", false],
    ["postgres", "interval second(2)", "interval second(2)", true],
    ["postgres", "interval second(2)", "interval", false],
    ["postgres", "character varying(40)", "VARCHAR", true],
    ["postgres", "character varying(40)", "VARCHAR(20)", false],
    ["postgres", 'character varying(40) COLLATE "C"', "character varying(40)", true],
    ["postgres", "character varying(10)", "TEXT", true],
    ["postgres", "text", "VARCHAR(255)", false],
    ["postgres", "character(5)", "VARCHAR(5)", false], // the padding goes
    ["postgres", "bit(3)", "bit(5)", false], // padded with zero bits
    ["postgres", "bit(3)", "bit varying(5)", true],
    ["postgres", "character varying(20)[]", "character varying(40)[]", false],
    ["postgres", "character varying(20)[]", "character varying(20)[]", true],
    ["postgres", "boolean", "INTEGER", false],
    ["cockroachdb", "INT8", "INT4", false],
    // SQL Server
    ["sqlserver", "nvarchar(MAX) COLLATE Latin1_General_CI_AS", "nvarchar(4000)", false],
    ["sqlserver", "nvarchar(4000)", "nvarchar(max)", true],
    ["sqlserver", "datetime2(7)", "datetime2", true],
    ["sqlserver", "datetime2(7)", "datetime2(3)", false],
    ["sqlserver", "decimal(18,0)", "DECIMAL", true],
    ["sqlserver", "decimal(18,2)", "INT", false],
    ["sqlserver", "tinyint", "SMALLINT", true], // 0 to 255
    ["sqlserver", "smallint", "TINYINT", false],
    ["sqlserver", "varchar(10)", "NVARCHAR(10)", true],
    ["sqlserver", "nvarchar(10)", "VARCHAR(10)", false], // characters the code page lacks
    ["sqlserver", "money", "DECIMAL(19,4)", true],
    ["sqlserver", "int", "FLOAT", true],
    ["sqlserver", "datetime", "DATETIME2(3)", false],
    // Drivers that refuse every retype change nothing.
    ["sqlite", "REAL", "INTEGER", true],
    ["mongodb", "double", "int", true],
  ])("%s: %s to %s keeps every value: %s", (driver, from, to, keeps) => {
    expect(retypeKeepsValues(driver, from, to)).toBe(keeps);
  });

  it("says per server what it does with a value that does not fit", () => {
    expect(retypeEffect("mariadb")).toMatch(/non-strict SQL mode .* cut.* strict one .* refuse/);
    expect(retypeEffect("postgres")).toMatch(/refused rather than cut/);
    expect(retypeEffect("cockroachdb")).toBe(retypeEffect("postgres"));
    expect(retypeEffect("sqlite")).toBeNull();
  });
});
