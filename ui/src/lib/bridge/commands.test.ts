// The command wrappers: the argument objects each sends, replies and failures
// passed through, and export writes in pieces.
import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.fn();
// Query results are read from the reply's text: the same spy answers, its
// value written into an envelope as the core writes one.
vi.mock("./bridge", async (original) => ({
  ...(await original<typeof import("./bridge")>()),
  invoke: (...args: unknown[]) => invoke(...args),
  invokeText: async (...args: unknown[]) => JSON.stringify({ ok: true, value: await invoke(...args) }),
}));

const commands = await import("./commands");

const config = { id: "c1", name: "n", driver: "sqlite", host: "", port: 0, username: "", password: "" } as const;
const filter = { logic: "AND", column: "a", operator: "eq", value: "1" } as const;

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

describe("argument objects", () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
    ["test_connection", () => commands.testConnection(config), "test_connection", { config }],
    ["connect", () => commands.connect(config), "connect", { config }],
    ["disconnect", () => commands.disconnect("c1"), "disconnect", { connectionId: "c1" }],
    ["ping", () => commands.pingConnection("c1"), "ping_connection", { connectionId: "c1" }],
    ["list_databases", () => commands.listDatabases("c1"), "list_databases", { connectionId: "c1" }],
    ["list_tables", () => commands.listTables("c1", "db"), "list_tables", { connectionId: "c1", database: "db" }],
    ["list_columns", () => commands.listColumns("c1", "db", "t"), "list_columns", { connectionId: "c1", database: "db", table: "t" }],
    ["list_foreign_keys", () => commands.listForeignKeys("c1", "db"), "list_foreign_keys", { connectionId: "c1", database: "db" }],
    ["get_table_ddl", () => commands.getTableDdl("c1", "db", "t"), "get_table_ddl", { connectionId: "c1", database: "db", table: "t" }],
    ["get_rows without filters", () => commands.getRows("c1", "db", "t", 100, 200), "get_rows",
      { connectionId: "c1", database: "db", table: "t", limit: 100, offset: 200, filters: [] }],
    ["get_rows with null filters", () => commands.getRows("c1", "db", "t", 100, 0, null), "get_rows",
      { connectionId: "c1", database: "db", table: "t", limit: 100, offset: 0, filters: [] }],
    ["get_rows with filters", () => commands.getRows("c1", "db", "t", 100, 0, [filter]), "get_rows",
      { connectionId: "c1", database: "db", table: "t", limit: 100, offset: 0, filters: [filter] }],
    ["insert_row", () => commands.insertRow("c1", "db", "t", { a: 1 }), "insert_row", { connectionId: "c1", database: "db", table: "t", data: { a: 1 } }],
    ["update_row", () => commands.updateRow("c1", "db", "t", { id: 1 }, { a: 2 }), "update_row",
      { connectionId: "c1", database: "db", table: "t", primaryKey: { id: 1 }, data: { a: 2 } }],
    ["delete_row", () => commands.deleteRow("c1", "db", "t", { id: 1 }), "delete_row", { connectionId: "c1", database: "db", table: "t", primaryKey: { id: 1 } }],
    ["replace_document", () => commands.replaceDocument("c1", "db", "col", { _id: "x" }, { a: 1 }), "replace_document",
      { connectionId: "c1", database: "db", collection: "col", id: { _id: "x" }, replacement: { a: 1 } }],
    ["add_column with null default", () => commands.addColumn("c1", "db", "t", "c", "INT", true, null), "add_column",
      { connectionId: "c1", database: "db", table: "t", columnName: "c", dataType: "INT", nullable: true, defaultValue: null }],
    ["modify_column with null default", () => commands.modifyColumn("c1", "db", "t", "c", "TEXT", false, null), "modify_column",
      { connectionId: "c1", database: "db", table: "t", columnName: "c", newDataType: "TEXT", nullable: false, defaultValue: null }],
    ["add_column with a default", () => commands.addColumn("c1", "db", "t", "c", "INT", false, "0"), "add_column",
      { connectionId: "c1", database: "db", table: "t", columnName: "c", dataType: "INT", nullable: false, defaultValue: "0" }],
    ["drop_column", () => commands.dropColumn("c1", "db", "t", "c"), "drop_column", { connectionId: "c1", database: "db", table: "t", columnName: "c" }],
    ["rename_column", () => commands.renameColumn("c1", "db", "t", "a", "b"), "rename_column",
      { connectionId: "c1", database: "db", table: "t", oldName: "a", newName: "b" }],
    ["execute_query without database", () => commands.executeQuery("c1", "SELECT 1"), "execute_query", { connectionId: "c1", query: "SELECT 1", database: null }],
    ["execute_query with null database", () => commands.executeQuery("c1", "SELECT 1", null), "execute_query", { connectionId: "c1", query: "SELECT 1", database: null }],
    ["execute_query keeps the empty text", () => commands.executeQuery("c1", " x ", ""), "execute_query", { connectionId: "c1", query: " x ", database: "" }],
    ["execute_query with database", () => commands.executeQuery("c1", "q", "main"), "execute_query", { connectionId: "c1", query: "q", database: "main" }],
    ["write_file", () => commands.writeFile("/tmp/a.csv", "x"), "write_file", { path: "/tmp/a.csv", content: "x" }],
  ];

  it.each(cases)("%s", async (_name, call, command, args) => {
    await call();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0][0]).toBe(command);
    // Same keys in the same order, null values included.
    expect(JSON.stringify(invoke.mock.calls[0][1])).toBe(JSON.stringify(args));
  });

  it("is_packaged_msix sends no argument object", async () => {
    invoke.mockResolvedValue(false);
    await expect(commands.isPackagedMsix()).resolves.toBe(false);
    expect(invoke.mock.calls[0]).toEqual(["is_packaged_msix"]);
  });
});

describe("replies and failures pass through unchanged", () => {
  it("resolves with the decoded reply", async () => {
    const tables = [{ name: "t", tableType: "table", rowCount: null }];
    invoke.mockResolvedValue(tables);
    await expect(commands.listTables("c1", "db")).resolves.toBe(tables);
  });

  it("a query result's rows read as the reply holds them", async () => {
    invoke.mockResolvedValue({ columns: [], rows: [[1, "a"]], affectedRows: 0, executionTimeMs: 3 });
    const result = await commands.executeQuery("c1", "q");
    expect({ ...result, rows: [...result.rows] }).toEqual({ columns: [], rows: [[1, "a"]], affectedRows: 0, executionTimeMs: 3 });
  });

  it("rejects with the bridge's text", async () => {
    invoke.mockRejectedValue("Connection not found: c9");
    await expect(commands.listDatabases("c9")).rejects.toBe("Connection not found: c9");
  });
});

describe("writeFilePieces", () => {
  const sent = () => invoke.mock.calls.map(([command, args, content]) => [command, args, content]);

  it("a text of one piece is an ordinary write_file", async () => {
    await commands.writeFilePieces("/tmp/a.csv", ["whole"]);
    await commands.writeFilePieces("/tmp/b.csv", []);
    expect(sent()).toEqual([
      ["write_file", { path: "/tmp/a.csv", content: "whole" }, undefined],
      ["write_file", { path: "/tmp/b.csv", content: "" }, undefined],
    ]);
  });

  it("more pieces go in order under the first one's write id, closed by an empty last piece", async () => {
    invoke.mockResolvedValueOnce(7);
    await commands.writeFilePieces("/tmp/a.csv", ["one", "two", "three"]);
    expect(sent()).toEqual([
      ["write_file", { path: "/tmp/a.csv", piece: "first" }, "one"],
      ["write_file", { path: "/tmp/a.csv", piece: "next", writeId: 7 }, "two"],
      ["write_file", { path: "/tmp/a.csv", piece: "next", writeId: 7 }, "three"],
      ["write_file", { path: "/tmp/a.csv", piece: "last", writeId: 7 }, ""],
    ]);
  });

  it("a failed piece stops the pieces, ends the write and rejects with the core's text", async () => {
    invoke.mockResolvedValueOnce(3).mockRejectedValueOnce("Invalid input: Failed to write file: No space left on device (os error 28)");
    await expect(commands.writeFilePieces("/tmp/a.csv", ["one", "two", "three"])).rejects.toBe(
      "Invalid input: Failed to write file: No space left on device (os error 28)",
    );
    expect(sent().map(([, args]) => (args as { piece: string }).piece)).toEqual(["first", "next", "abort"]);
  });
});
