// The SQL a table's pending changes are copied as.
import { describe, expect, it } from "vitest";
import { ExactNumber } from "../../../lib/bridge/exactJson";
import type { DriverType, JsonValue } from "../../../lib/bridge/types";
import { editKeyOf } from "../../../lib/cells/editKeys";
import { pendingChangesSql, sqlTable, sqlValue } from "./sqlCopy";

describe("values in the copied SQL", () => {
  const cases: [string, DriverType, JsonValue, string][] = [
    ["null", "postgres", null, "NULL"],
    ["the empty text is a text, not NULL", "postgres", "", "''"],
    ["true and false", "sqlite", true, "1"],
    ["false", "sqlite", false, "0"],
    ["a number", "postgres", 7, "7"],
    ["a big integer key, every digit", "mysql", new ExactNumber("18446744073709551615"), "18446744073709551615"],
    ["a decimal text", "postgres", "42", "42"],
    ["a negative fraction", "postgres", "-1.5", "-1.5"],
    ["an exponent", "postgres", "1e3", "1e3"],
    ["zero point five", "postgres", "0.5", "0.5"],
    ["a leading zero is quoted", "postgres", "007", "'007'"],
    ["a hexadecimal text is quoted", "postgres", "0x1A", "'0x1A'"],
    ["spaces around a number are kept, quoted", "postgres", " 7 ", "' 7 '"],
    ["Infinity is quoted", "postgres", "Infinity", "'Infinity'"],
    ["a text with a number in it", "postgres", "12 apples", "'12 apples'"],
    ["a single quote doubled", "postgres", "O'Brien", "'O''Brien'"],
    ["a backslash kept on PostgreSQL", "postgres", "C:\\dir", "'C:\\dir'"],
    ["a backslash doubled on MySQL", "mysql", "C:\\dir", "'C:\\\\dir'"],
    ["a backslash doubled on MariaDB", "mariadb", "a\\'b", "'a\\\\''b'"],
    ["a backslash doubled on TiDB", "tidb", "\\", "'\\\\'"],
    ["a backslash kept on SQL Server", "sqlserver", "a\\b", "'a\\b'"],
    ["an object as its compact JSON", "postgres", { $oid: "65a1" }, `'{"$oid":"65a1"}'`],
  ];
  it.each(cases)("%s", (_, driver, value, text) => expect(sqlValue(driver, value)).toBe(text));
});

describe("the table named in the copied SQL", () => {
  it.each([
    ["mysql", "shop", "or`ders", "`shop`.`or``ders`"],
    ["postgres", "public", 'we"ird', '"public"."we""ird"'],
    ["sqlite", "/tmp/x.db", "users", '"users"'],
    ["sqlserver", "sales", "a]b", "[sales].[dbo].[a]]b]"],
  ] as [DriverType, string, string, string][])("%s", (driver, database, table, text) => expect(sqlTable(driver, database, table)).toBe(text));
});

describe("the copied SQL of pending changes", () => {
  const columns = [
    { name: "id", dataType: "int", isNullable: false, isPrimaryKey: true },
    { name: "code", dataType: "varchar", isNullable: false, isPrimaryKey: true },
    { name: "name", dataType: "varchar", isNullable: true, isPrimaryKey: false },
    { name: "note", dataType: "text", isNullable: true, isPrimaryKey: false },
    { name: "qty", dataType: "int", isNullable: true, isPrimaryKey: false },
  ];

  it("writes the updates in first-edit order, then the inserts, a key only when typed", () => {
    // In a text column the empty text and the word null are texts; NULL
    // comes from SET NULL, or from an empty number.
    const edits = {
      [editKeyOf({ id: 7 }, "name")]: "O'Brien",
      [editKeyOf({ id: 8, code: "x" }, "note")]: "null",
      [editKeyOf({ id: 7 }, "note")]: "",
      [editKeyOf({ id: 7 }, "qty")]: "",
      [editKeyOf({ id: 8, code: "x" }, "name")]: null,
    };
    const inserts: Record<string, string>[] = [
      { id: "", name: "new", note: "" },
      { id: "", name: "", note: "" },
      { id: "5", name: "", note: "null" },
      { id: "6", name: "", qty: "null" },
    ];
    const text = pendingChangesSql({ driver: "mysql", database: "shop", table: "users", edits, inserts, columns });
    expect(text).toBe(
      [
        "UPDATE `shop`.`users`\nSET\n  `name` = 'O''Brien',\n  `note` = '',\n  `qty` = NULL\nWHERE `id` = 7;",
        "UPDATE `shop`.`users`\nSET\n  `note` = 'null',\n  `name` = NULL\nWHERE `id` = 8 AND `code` = 'x';",
        "INSERT INTO `shop`.`users` (`name`)\nVALUES ('new');",
        "INSERT INTO `shop`.`users` (`id`, `note`)\nVALUES (5, 'null');",
        "INSERT INTO `shop`.`users` (`id`, `qty`)\nVALUES (6, NULL);",
      ].join("\n\n"),
    );
  });

  it("is empty without a table, a database or anything to write", () => {
    const edits = { [editKeyOf({ id: 1 }, "name")]: "x" };
    expect(pendingChangesSql({ driver: "postgres", database: undefined, table: "t", edits, inserts: [], columns })).toBe("");
    expect(pendingChangesSql({ driver: "postgres", database: "public", table: "t", edits: {}, inserts: [{ id: "", name: "" }], columns })).toBe("");
  });
});
