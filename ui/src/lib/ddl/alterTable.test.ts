// The ALTER TABLE text each dialect is sent for a table's queued changes.
import { describe, expect, it } from "vitest";
import type { ColumnInfo, DriverType } from "../bridge/types";
import {
  buildAlterStatements,
  buildAlterTableSql,
  changeCounts,
  editableColumns,
  newEditableColumn,
  reconcileColumns,
  resetColumns,
  splitStatements,
  withAppliedChanges,
  type EditableColumn,
} from "./alterTable";
import { DefinitionUnavailableError } from "./columnDefinitions";

const column = (name: string, dataType: string, isNullable = true, isPrimaryKey = false): ColumnInfo => ({ name, dataType, isNullable, isPrimaryKey });
const loaded = (...columns: ColumnInfo[]) => editableColumns(columns);
const edit = (rows: EditableColumn[], name: string, patch: Partial<EditableColumn>) =>
  rows.map((row) => (row.originalName === name ? { ...row, ...patch } : row));
const added = (driver: DriverType, patch: Partial<EditableColumn>) => ({ ...newEditableColumn(driver), ...patch });

describe("buildAlterTableSql", () => {
  it("MySQL: drop, add and a renamed, retyped column in one statement", () => {
    let rows = loaded(column("a", "int"), column("b", "varchar"));
    rows = edit(rows, "a", { deleted: true });
    rows = edit(rows, "b", { name: "d", type: "VARCHAR(50)" });
    rows = [...rows, added("mysql", { name: "c", type: "INT" })];
    expect(buildAlterTableSql("mysql", "db", "t", rows, new Map([["b", "varchar(20) DEFAULT NULL"]]))).toBe(
      ["ALTER TABLE `db`.`t`", "  DROP COLUMN `a`,", "  ADD COLUMN `c` INT NULL,", "  CHANGE COLUMN `b` `d` VARCHAR(50) NULL DEFAULT NULL;"].join("\n"),
    );
  });

  it.each<{ what: string; definition: string; loadedNotNull: boolean; patch: Partial<EditableColumn>; item: string }>([
    {
      what: "a NOT NULL switch keeps the decimal's precision",
      definition: "decimal(10,2) DEFAULT NULL",
      loadedNotNull: false,
      patch: { notNull: true },
      item: "CHANGE COLUMN `price` `price` decimal(10,2) NOT NULL",
    },
    {
      what: "a rename keeps the varchar's length, collation and comment",
      definition: "varchar(40) COLLATE utf8mb4_bin NOT NULL DEFAULT 'x' COMMENT 'not null here'",
      loadedNotNull: true,
      patch: { name: "label" },
      item: "CHANGE COLUMN `price` `label` varchar(40) COLLATE utf8mb4_bin NOT NULL DEFAULT 'x' COMMENT 'not null here'",
    },
    {
      what: "a rename of a MariaDB JSON column names the new column in its check",
      definition: "longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT NULL CHECK (json_valid(`price`))",
      loadedNotNull: false,
      patch: { name: "info" },
      item: "CHANGE COLUMN `price` `info` longtext CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT NULL CHECK (json_valid(`info`))",
    },
    {
      what: "a rename leaves other columns and literals in a check alone",
      definition: "int(11) NULL CHECK (`price` > `cost` and `price` <> '`price`')",
      loadedNotNull: false,
      patch: { name: "amount" },
      item: "CHANGE COLUMN `price` `amount` int(11) NULL CHECK (`amount` > `cost` and `amount` <> '`price`')",
    },
    {
      what: "allowing NULL keeps sign and auto-increment",
      definition: "int(10) unsigned NOT NULL AUTO_INCREMENT",
      loadedNotNull: true,
      patch: { notNull: false },
      item: "CHANGE COLUMN `price` `price` int(10) unsigned NULL AUTO_INCREMENT",
    },
    {
      what: "a typed default replaces the stored one",
      definition: "timestamp NULL DEFAULT current_timestamp() ON UPDATE current_timestamp()",
      loadedNotNull: false,
      patch: { notNull: true, defaultValue: " '2020-01-01' " },
      item: "CHANGE COLUMN `price` `price` timestamp NOT NULL DEFAULT '2020-01-01' ON UPDATE current_timestamp()",
    },
    {
      what: "a retype keeps auto-increment",
      definition: "int(11) NOT NULL AUTO_INCREMENT",
      loadedNotNull: true,
      patch: { type: "BIGINT" },
      item: "CHANGE COLUMN `price` `price` BIGINT NOT NULL AUTO_INCREMENT",
    },
    {
      what: "a retype keeps the default, comment and invisibility, the old sign goes with the old type",
      definition: "int(10) unsigned DEFAULT 5 COMMENT 'it''s n' INVISIBLE",
      loadedNotNull: false,
      patch: { type: "BIGINT" },
      item: "CHANGE COLUMN `price` `price` BIGINT NULL DEFAULT 5 COMMENT 'it''s n' INVISIBLE",
    },
    {
      what: "a retype keeps ON UPDATE",
      definition: "timestamp NOT NULL DEFAULT current_timestamp() ON UPDATE current_timestamp()",
      loadedNotNull: true,
      patch: { type: "DATETIME" },
      item: "CHANGE COLUMN `price` `price` DATETIME NOT NULL DEFAULT current_timestamp() ON UPDATE current_timestamp()",
    },
    {
      what: "a retype to another text type keeps the character set and collation",
      definition: "varchar(20) CHARACTER SET utf8mb4 COLLATE utf8mb4_bin DEFAULT 'a'",
      loadedNotNull: false,
      patch: { type: "TEXT" },
      item: "CHANGE COLUMN `price` `price` TEXT CHARACTER SET utf8mb4 COLLATE utf8mb4_bin NULL DEFAULT 'a'",
    },
    {
      what: "a retype to a type that holds no text drops them, and a NULL default on a column made NOT NULL",
      definition: "varchar(20) COLLATE utf8mb4_bin DEFAULT NULL",
      loadedNotNull: false,
      patch: { type: "INT", notNull: true },
      item: "CHANGE COLUMN `price` `price` INT NOT NULL",
    },
    {
      what: "a retype naming its own collation takes it",
      definition: "varchar(20) COLLATE utf8mb4_bin NOT NULL",
      loadedNotNull: true,
      patch: { type: "VARCHAR(30) COLLATE utf8mb4_general_ci", defaultValue: "'b'" },
      item: "CHANGE COLUMN `price` `price` VARCHAR(30) COLLATE utf8mb4_general_ci NOT NULL DEFAULT 'b'",
    },
  ])("MySQL restates the server's definition: $what", ({ definition, loadedNotNull, patch, item }) => {
    let rows = loaded(column("price", "decimal", !loadedNotNull));
    rows = edit(rows, "price", patch);
    const sql = buildAlterTableSql("mariadb", "db", "t", rows, new Map([["price", definition]]));
    expect(sql).toBe("ALTER TABLE `db`.`t`\n  " + item + ";");
  });

  it("MySQL refuses to restate a column whose definition was not read", () => {
    const rows = edit(loaded(column("price", "decimal")), "price", { notNull: true });
    expect(() => buildAlterTableSql("mysql", "db", "t", rows)).toThrow(DefinitionUnavailableError);
    expect(() => buildAlterTableSql("mysql", "db", "t", rows, new Map())).toThrow(/price/);
  });

  it("PostgreSQL: a rename and a NOT NULL switch, the second naming the new name", () => {
    const rows = edit(loaded(column("a", "integer")), "a", { name: "b", notNull: true });
    expect(buildAlterTableSql("postgres", "public", "t", rows)).toBe(
      ['ALTER TABLE "public"."t" RENAME COLUMN "a" TO "b";', 'ALTER TABLE "public"."t" ALTER COLUMN "b" SET NOT NULL;'].join("\n"),
    );
  });

  it("PostgreSQL: every kind of change in its order", () => {
    let rows = loaded(column("gone", "text"), column("n", "integer", false), column('q"x', "text"));
    rows = edit(rows, "gone", { deleted: true });
    rows = edit(rows, "n", { type: "BIGINT", notNull: false });
    rows = [...rows, added("postgres", { name: "created", type: "TIMESTAMP", notNull: true, defaultValue: "now()" })];
    expect(buildAlterTableSql("cockroachdb", "public", "t", rows)).toBe(
      [
        'ALTER TABLE "public"."t" DROP COLUMN "gone";',
        'ALTER TABLE "public"."t" ADD COLUMN "created" TIMESTAMP NOT NULL DEFAULT now();',
        'ALTER TABLE "public"."t" ALTER COLUMN "n" TYPE BIGINT;',
        'ALTER TABLE "public"."t" ALTER COLUMN "n" DROP NOT NULL;',
      ].join("\n"),
    );
  });

  it("SQLite: NOT NULL only when switched on, no statement for a NOT NULL change", () => {
    let rows = loaded(column("a", "TEXT"), column("b", "TEXT"));
    rows = edit(rows, "a", { notNull: true });
    rows = edit(rows, "b", { name: "c" });
    rows = [...rows, added("sqlite", { name: "x", type: "INTEGER" }), added("sqlite", { name: "y", type: "TEXT", notNull: true, defaultValue: "''" })];
    expect(buildAlterTableSql("sqlite", "/f.db", "t", rows)).toBe(
      [
        'ALTER TABLE "t" ADD COLUMN "x" INTEGER;',
        "ALTER TABLE \"t\" ADD COLUMN \"y\" TEXT NOT NULL DEFAULT '';",
        'ALTER TABLE "t" RENAME COLUMN "b" TO "c";',
      ].join("\n"),
    );
  });

  it("SQL Server: N'' literals for sp_rename, the stored definition for a NOT NULL switch", () => {
    let rows = loaded(column("b", "nvarchar"), column("o'b", "int"), column("price", "decimal"));
    rows = edit(rows, "b", { name: "d" });
    rows = edit(rows, "o'b", { name: "p" });
    rows = edit(rows, "price", { notNull: true });
    rows = [...rows, added("sqlserver", { name: "z]z", type: "INT", defaultValue: "0" })];
    const definitions = new Map([["price", "decimal(10,2)"]]);
    expect(buildAlterTableSql("sqlserver", "db", "t", rows, definitions)).toBe(
      [
        "ALTER TABLE [db].[dbo].[t] ADD [z]]z] INT NULL DEFAULT 0;",
        "EXEC sp_rename N'[db].[dbo].[t].[b]', N'd', N'COLUMN';",
        "EXEC sp_rename N'[db].[dbo].[t].[o''b]', N'p', N'COLUMN';",
        "ALTER TABLE [db].[dbo].[t] ALTER COLUMN [price] decimal(10,2) NOT NULL;",
      ].join("\n"),
    );
    expect(() => buildAlterTableSql("sqlserver", "db", "t", rows)).toThrow(DefinitionUnavailableError);
  });

  it("SQL Server: a retyped column takes the user's type", () => {
    const rows = edit(loaded(column("a", "int")), "a", { type: "BIGINT" });
    expect(buildAlterTableSql("sqlserver", "db", "t", rows)).toBe("ALTER TABLE [db].[dbo].[t] ALTER COLUMN [a] BIGINT NULL;");
  });

  it("Oracle: upper-cased names, ADD and MODIFY in parentheses", () => {
    let rows = loaded(column("a", "NUMBER"), column("b", "VARCHAR2"));
    rows = edit(rows, "a", { deleted: true });
    rows = edit(rows, "b", { name: "c", notNull: true });
    rows = [...rows, added("oracle", { name: "n", type: "DATE" })];
    expect(buildAlterTableSql("oracle", "hr", "staff", rows)).toBe(
      [
        'ALTER TABLE "STAFF" DROP COLUMN "A";',
        'ALTER TABLE "STAFF" ADD ("N" DATE);',
        'ALTER TABLE "STAFF" RENAME COLUMN "B" TO "C";',
        'ALTER TABLE "STAFF" MODIFY ("C" VARCHAR2 NOT NULL);',
      ].join("\n"),
    );
  });

  it.each<{ what: string; driver: DriverType; rows: () => EditableColumn[] }>([
    { what: "a default alone", driver: "mysql", rows: () => edit(loaded(column("a", "int")), "a", { defaultValue: "1" }) },
    { what: "a marked and restored column", driver: "postgres", rows: () => edit(edit(loaded(column("a", "int")), "a", { deleted: true }), "a", { deleted: false }) },
    { what: "a NOT NULL switch on SQLite", driver: "sqlite", rows: () => edit(loaded(column("a", "TEXT")), "a", { notNull: true }) },
    { what: "a type change on a driver without ALTER COLUMN", driver: "redis", rows: () => edit(loaded(column("a", "text")), "a", { type: "int" }) },
  ])("builds nothing for $what", ({ driver, rows }) => {
    expect(buildAlterTableSql(driver, "db", "t", rows())).toBe("");
  });
});

describe("change counts and reset", () => {
  it("counts new, modified and dropped rows; reset drops the new ones", () => {
    let rows = loaded(column("a", "int"), column("b", "int"), column("c", "int"));
    rows = edit(rows, "a", { deleted: true });
    rows = edit(rows, "b", { type: "bigint", defaultValue: "2" });
    rows = edit(rows, "c", { defaultValue: "3" });
    rows = [...rows, added("mysql", { name: "n" })];
    expect(changeCounts(rows)).toEqual({ added: 1, dropped: 1, modified: 1 });
    const reset = resetColumns(rows);
    expect(changeCounts(reset)).toEqual({ added: 0, dropped: 0, modified: 0 });
    expect(reset.map((row) => [row.name, row.type, row.defaultValue])).toEqual([["a", "int", ""], ["b", "int", ""], ["c", "int", ""]]);
  });

  it("gives added rows distinct ids even within one millisecond", () => {
    const ids = Array.from({ length: 50 }, () => newEditableColumn("mysql").id);
    expect(new Set(ids).size).toBe(50);
    expect(newEditableColumn("postgres").type).toBe("INTEGER");
    expect(newEditableColumn("dynamodb").type).toBe("INT");
  });
});

describe("splitStatements", () => {
  it.each<[string, string[]]>([
    ["A;\nB;", ["A", "B"]],
    ["A;  \n  B;   ", ["A", "B"]],
    ["ALTER TABLE t\n  ADD COLUMN `a;b` INT DEFAULT ';';", ["ALTER TABLE t\n  ADD COLUMN `a;b` INT DEFAULT ';'"]],
    ["A; B;\nC", ["A; B", "C"]],
    ["-- note;\nA;\n\n;\n", ["A"]],
    ["", []],
  ])("%j", (text, pieces) => expect(splitStatements(text)).toEqual(pieces));
});

describe("after a partial apply", () => {
  it("a retry sends only the statements that did not run", () => {
    let rows = loaded(column("gone", "text"), column("n", "integer", false));
    rows = edit(rows, "gone", { deleted: true });
    rows = edit(rows, "n", { name: "m", type: "BIGINT" });
    rows = [...rows, added("postgres", { name: "x", type: "TEXT" })];
    const statements = buildAlterStatements("postgres", "public", "t", rows);
    expect(statements).toHaveLength(4); // drop, add, rename, retype
    // The first two ran, then the rename failed; the server now has n and x.
    const pending = withAppliedChanges(rows, statements.slice(0, 2));
    const fresh = reconcileColumns(pending, [column("n", "integer", false), column("x", "text")]);
    expect(buildAlterTableSql("postgres", "public", "t", fresh)).toBe(
      ['ALTER TABLE "public"."t" RENAME COLUMN "n" TO "m";', 'ALTER TABLE "public"."t" ALTER COLUMN "m" TYPE BIGINT;'].join("\n"),
    );
  });

  it("an applied retype is not sent again though the catalog names the type its own way", () => {
    let rows = loaded(column("a", "integer"), column("b", "integer"));
    rows = edit(rows, "a", { type: "BIGINT" });
    rows = edit(rows, "b", { notNull: true });
    const statements = buildAlterStatements("postgres", "public", "t", rows);
    const fresh = reconcileColumns(withAppliedChanges(rows, statements.slice(0, 1)), [column("a", "bigint"), column("b", "integer")]);
    expect(buildAlterTableSql("postgres", "public", "t", fresh)).toBe('ALTER TABLE "public"."t" ALTER COLUMN "b" SET NOT NULL;');
  });
});
