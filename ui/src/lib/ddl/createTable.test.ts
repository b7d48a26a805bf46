// The CREATE TABLE text built from the new-table dialog's rows.
import { describe, expect, it } from "vitest";
import type { DriverType } from "../bridge/types";
import {
  buildCreateTableSql,
  canAutoIncrement,
  createTableProblem,
  initialColumnSpec,
  newColumnSpec,
  qualifiedNewTable,
  updateColumnSpec,
  type ColumnSpec,
} from "./createTable";
import { quoteSqlIdentifier } from "./quote";

const usersRows = (driver: DriverType): ColumnSpec[] => [
  initialColumnSpec(driver),
  newColumnSpec({ name: "email", type: "VARCHAR(255)", unique: true }),
  newColumnSpec({ name: "age", type: "INT", notNull: false, defaultValue: "0" }),
];

describe("quoteSqlIdentifier", () => {
  it.each<[DriverType, string, string]>([
    ["mysql", "a`b", "`a``b`"],
    ["tidb", "plain", "`plain`"],
    ["sqlserver", "a]b", "[a]]b]"],
    ["sqlserver", "a[b", "[a[b]"],
    ["postgres", 'a"b', '"a""b"'],
    ["sqlite", "x", '"x"'],
    ["oracle", "Mixed", '"Mixed"'],
  ])("%s %s", (driver, name, quoted) => expect(quoteSqlIdentifier(driver, name)).toBe(quoted));
});

describe("qualifiedNewTable", () => {
  it.each<[DriverType, string, string, string]>([
    ["mysql", "shop", "t", "`shop`.`t`"],
    ["mysql", "", "t", "`t`"],
    ["postgres", "public", 'a"b', '"public"."a""b"'],
    ["sqlserver", "app", "t", "[app].[dbo].[t]"],
    // No database chosen: no default schema either.
    ["sqlserver", "", "t", "[t]"],
    ["sqlite", "/data/shop.db", "t", '"t"'],
    ["oracle", "hr", "staff", '"HR"."STAFF"'],
    ["oracle", "", "Staff", '"STAFF"'],
  ])("%s names %j.%j as %s", (driver, database, table, expected) => {
    expect(qualifiedNewTable(driver, database, table)).toBe(expected);
  });
});

describe("buildCreateTableSql", () => {
  it.each<{ driver: DriverType; database: string; table: string; rows: () => ColumnSpec[]; sql: string }>([
    {
      driver: "mysql",
      database: "shop",
      table: "users",
      rows: () => usersRows("mysql"),
      sql: [
        "CREATE TABLE `shop`.`users` (",
        "  `id` INT AUTO_INCREMENT NOT NULL,",
        "  `email` VARCHAR(255) NOT NULL UNIQUE,",
        "  `age` INT NULL DEFAULT 0,",
        "  PRIMARY KEY (`id`)",
        ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;",
      ].join("\n"),
    },
    {
      driver: "sqlite",
      database: "/tmp/shop.db",
      table: "users",
      rows: () => usersRows("sqlite"),
      sql: ['CREATE TABLE "users" (', '  "id" INTEGER PRIMARY KEY AUTOINCREMENT,', '  "email" VARCHAR(255) NOT NULL UNIQUE,', '  "age" INT DEFAULT 0', ");"].join("\n"),
    },
    {
      // The type is trimmed for the AUTOINCREMENT test as it is for the toggle.
      driver: "sqlite",
      database: "",
      table: "t",
      rows: () => [newColumnSpec({ name: "id", type: " integer ", primaryKey: true, autoIncrement: true })],
      sql: ['CREATE TABLE "t" (', '  "id"  integer  PRIMARY KEY AUTOINCREMENT', ");"].join("\n"),
    },
    {
      driver: "sqlite",
      database: "",
      table: "pair",
      rows: () => [
        newColumnSpec({ name: "a", type: "INTEGER", primaryKey: true }),
        newColumnSpec({ name: "b", type: "TEXT", primaryKey: true, notNull: false }),
      ],
      sql: ['CREATE TABLE "pair" (', '  "a" INTEGER NOT NULL,', '  "b" TEXT,', '  PRIMARY KEY ("a", "b")', ");"].join("\n"),
    },
    {
      driver: "postgres",
      database: "public",
      table: "t",
      rows: () => [initialColumnSpec("postgres"), newColumnSpec({ name: 'we"ird', type: "TEXT", unique: true, defaultValue: " 'x' " })],
      sql: ['CREATE TABLE "public"."t" (', '  "id" SERIAL NOT NULL,', '  "we""ird" TEXT NOT NULL UNIQUE DEFAULT  \'x\' ,', '  PRIMARY KEY ("id")', ");"].join("\n"),
    },
    {
      driver: "sqlserver",
      database: "db",
      table: "order items",
      rows: () => [initialColumnSpec("sqlserver"), newColumnSpec({ name: "a]b", type: "NVARCHAR(40)", unique: true, notNull: false, defaultValue: "N''" })],
      sql: [
        "CREATE TABLE [db].[dbo].[order items] (",
        "  [id] INT IDENTITY(1,1) NOT NULL,",
        "  [a]]b] NVARCHAR(40) NULL DEFAULT N'' UNIQUE,",
        "  CONSTRAINT [PK_order_items] PRIMARY KEY CLUSTERED ([id])",
        ");",
      ].join("\n"),
    },
    {
      driver: "oracle",
      database: "hr",
      table: "staff",
      rows: () => [initialColumnSpec("oracle"), newColumnSpec({ name: "", type: "", unique: true })],
      sql: ['CREATE TABLE "HR"."STAFF" (', '  "ID" INT GENERATED ALWAYS AS IDENTITY NOT NULL,', '  "COL" VARCHAR2(255) NOT NULL UNIQUE,', '  PRIMARY KEY ("ID")', ");"].join("\n"),
    },
    {
      driver: "mariadb",
      database: "",
      table: "  t`x  ",
      rows: () => [newColumnSpec({ name: "", type: "" })],
      sql: ["CREATE TABLE `t``x` (", "  `col` VARCHAR(255) NOT NULL", ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4;"].join("\n"),
    },
  ])("$driver $table", ({ driver, database, table, rows, sql }) => {
    expect(buildCreateTableSql(driver, database, table, rows())).toBe(sql);
  });

  it("builds nothing for a blank name or no rows", () => {
    expect(buildCreateTableSql("mysql", "db", "   ", [newColumnSpec({ name: "a", type: "INT" })])).toBe("");
    expect(buildCreateTableSql("mysql", "db", "t", [])).toBe("");
  });
});

describe("the opening row", () => {
  it.each<[DriverType, string, boolean]>([
    ["postgres", "SERIAL", false],
    ["cockroachdb", "SERIAL", false],
    ["sqlite", "INTEGER", true],
    ["mysql", "INT", true],
    ["sqlserver", "INT", true],
  ])("%s", (driver, type, autoIncrement) => {
    expect(initialColumnSpec(driver)).toMatchObject({ name: "id", type, primaryKey: true, autoIncrement, notNull: true, unique: false, defaultValue: "" });
  });

  it("takes ids from one page-wide counter", () => {
    const first = Number(newColumnSpec().id.slice(4));
    expect(newColumnSpec().id).toBe(`col-${first + 1}`);
  });
});

describe("row flags", () => {
  const base = newColumnSpec({ name: "n", type: "INT", notNull: false });
  it.each<{ what: string; patch: Partial<ColumnSpec>; from?: Partial<ColumnSpec>; expected: Partial<ColumnSpec> }>([
    { what: "auto-increment makes a non-null key", patch: { autoIncrement: true }, expected: { autoIncrement: true, primaryKey: true, notNull: true } },
    { what: "leaving the key clears auto-increment", from: { primaryKey: true, autoIncrement: true }, patch: { primaryKey: false }, expected: { autoIncrement: false, primaryKey: false } },
    { what: "joining the key leaves NOT NULL alone", patch: { primaryKey: true }, expected: { primaryKey: true, notNull: false } },
  ])("$what", ({ patch, from, expected }) => {
    expect(updateColumnSpec({ ...base, ...from }, patch)).toMatchObject(expected);
  });

  it.each<[DriverType, string, boolean]>([
    ["postgres", "INTEGER", false],
    ["cockroachdb", "INT", false],
    ["sqlite", "INTEGER", true],
    ["sqlite", " integer ", true],
    ["sqlite", "INT", false],
    ["mysql", "VARCHAR(10)", true],
    ["sqlserver", "NVARCHAR(1)", true],
  ])("canAutoIncrement %s %j", (driver, type, allowed) => expect(canAutoIncrement(driver, type)).toBe(allowed));
});

describe("createTableProblem", () => {
  it.each<[string, ColumnSpec[], string | null]>([
    ["  ", [newColumnSpec({ name: "a", type: "INT" })], "Table name is required."],
    ["t", [newColumnSpec({ name: "a", type: "INT" }), newColumnSpec({ name: " ", type: "INT" })], "All columns must have a name."],
    ["t", [newColumnSpec({ name: "a", type: "  " })], "All columns must have a type."],
    ["t", [newColumnSpec({ name: "a", type: "INT" }), newColumnSpec({ name: "a", type: "INT" })], null],
  ])("%j", (table, rows, problem) => expect(createTableProblem(table, rows)).toBe(problem));
});
