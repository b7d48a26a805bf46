// The object tree's loads, their concurrency, replies of closed connections
// dropped, and expansion.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ColumnInfo, TableInfo } from "../lib/bridge/types";

// Every command call is held open until the test settles it, so replies can
// be delivered in any order.
interface PendingCall {
  command: string;
  args: string[];
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}
const calls: PendingCall[] = [];
function held(command: string) {
  return (...args: string[]) =>
    new Promise((resolve, reject) => {
      calls.push({ command, args, resolve, reject });
    });
}
vi.mock("../lib/bridge/commands", () => ({
  listDatabases: held("list_databases"),
  listTables: held("list_tables"),
  listColumns: held("list_columns"),
}));

const { createSchemaStore, runWithConcurrency, COLUMN_LOAD_CONCURRENCY, BACKGROUND_COLUMN_FLUSH_MS } = await import("./schemaStore");
type Store = ReturnType<typeof createSchemaStore>;

// Long enough for the gathered background column replies to be written.
// The first turn lets queued replies schedule their write, so the wait below
// always ends after that write, however slow the machine.
const settle = async () => {
  await new Promise((resolve) => setTimeout(resolve, 0));
  await new Promise((resolve) => setTimeout(resolve, BACKGROUND_COLUMN_FLUSH_MS + 10));
};
const table = (name: string, rowCount: number | null = 1): TableInfo => ({ name, tableType: "table", rowCount });
const column = (name: string, isPrimaryKey = false): ColumnInfo => ({
  name,
  dataType: "integer",
  isNullable: !isPrimaryKey,
  isPrimaryKey,
});
const open = (command: string) => calls.filter((call) => call.command === command);
function take(command: string, ...args: string[]): PendingCall {
  const index = calls.findIndex((call) => call.command === command && args.every((arg, i) => call.args[i] === arg));
  if (index < 0) throw new Error(`no open ${command} ${args.join(" ")}`);
  return calls.splice(index, 1)[0];
}

let store: Store;
beforeEach(() => {
  calls.length = 0;
  store = createSchemaStore();
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

async function withDatabases(connectionId: string, names: string[]) {
  const loading = store.getState().loadDatabases(connectionId);
  take("list_databases", connectionId).resolve(names);
  await loading;
}

async function withTables(connectionId: string, database: string, tables: TableInfo[]) {
  const loading = store.getState().loadTables(connectionId, database);
  take("list_tables", connectionId, database).resolve(tables);
  await loading;
}

const databaseNode = (connectionId: string, name: string) =>
  store.getState().getNodes(connectionId).find((node) => node.name === name)!;
const tableNode = (connectionId: string, database: string, name: string) =>
  databaseNode(connectionId, database).children!.find((node) => node.name === name)!;

describe("runWithConcurrency", () => {
  it.each([
    { items: 0, limit: 4, peak: 0 },
    { items: 1, limit: 4, peak: 1 },
    { items: 4, limit: 4, peak: 4 },
    { items: 7, limit: 4, peak: 4 },
    { items: 50, limit: 4, peak: 4 },
    { items: 5, limit: 2, peak: 2 },
  ])("$items items with limit $limit: peak $peak in flight, all done in order", async ({ items, limit, peak }) => {
    const list = Array.from({ length: items }, (_, i) => i);
    const started: number[] = [];
    let inFlight = 0;
    let highest = 0;
    await runWithConcurrency(list, limit, async (item) => {
      started.push(item);
      highest = Math.max(highest, ++inFlight);
      await new Promise((resolve) => setTimeout(resolve, (item * 7) % 5));
      inFlight--;
    });
    expect(highest).toBe(peak);
    expect(started).toEqual(list);
  });

  it("starts the next item as soon as any one finishes", async () => {
    const gates = new Map<number, () => void>();
    const started: number[] = [];
    const run = runWithConcurrency([0, 1, 2, 3, 4, 5, 6], 4, (item) => {
      started.push(item);
      return new Promise<void>((resolve) => gates.set(item, resolve));
    });
    await Promise.resolve();
    expect(started).toEqual([0, 1, 2, 3]);
    gates.get(2)!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual([0, 1, 2, 3, 4]);
    gates.get(0)!();
    gates.get(4)!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6]);
    for (const [, open] of gates) open();
    await run;
  });

  it("fails at once on a failing step while the other workers go on", async () => {
    const gates = new Map<number, () => void>();
    const started: number[] = [];
    const run = runWithConcurrency([0, 1, 2], 2, (item) => {
      started.push(item);
      if (item === 0) return Promise.reject("step failed");
      return new Promise<void>((resolve) => gates.set(item, resolve));
    });
    await expect(run).rejects.toBe("step failed");
    expect(started).toEqual([0, 1]);
    gates.get(1)!();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual([0, 1, 2]);
    gates.get(2)!();
  });
});

describe("loadDatabases", () => {
  it.each([
    { reply: [], nodes: [] },
    { reply: ["main"], nodes: ["main"] },
    { reply: ["public", "audit", "public"], nodes: ["public", "audit", "public"] },
  ])("a reply of $reply gives database nodes $nodes, collapsed and unloaded", async ({ reply, nodes }) => {
    await withDatabases("c1", reply);
    const entry = store.getState().schemas.get("c1")!;
    expect(entry.isLoading).toBe(false);
    expect(entry.nodes.map((node) => node.name)).toEqual(nodes);
    for (const node of entry.nodes) {
      expect(node).toEqual({ type: "database", name: node.name, isExpanded: false });
      expect("children" in node).toBe(false);
    }
  });

  it("marks the entry loading while it runs, and an unknown connection reads empty", async () => {
    expect(store.getState().getNodes("c1")).toEqual([]);
    expect(store.getState().getIsLoading("c1")).toBe(false);
    const loading = store.getState().loadDatabases("c1");
    expect(store.getState().getIsLoading("c1")).toBe(true);
    take("list_databases", "c1").resolve(["main"]);
    await loading;
    expect(store.getState().getIsLoading("c1")).toBe(false);
  });

  it("keeps the previous nodes on failure, logs, and records the error text", async () => {
    await withDatabases("c1", ["main"]);
    const loading = store.getState().loadDatabases("c1");
    take("list_databases", "c1").reject("Connection not found: c1");
    await loading;
    const entry = store.getState().schemas.get("c1")!;
    expect(entry.nodes.map((node) => node.name)).toEqual(["main"]);
    expect(entry.isLoading).toBe(false);
    expect(entry.error).toBe("Connection not found: c1");
    expect(console.warn).toHaveBeenCalledWith("loadDatabases failed for c1:", "Connection not found: c1");
  });

  it("drops every table loaded before", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", [table("users")]);
    await withDatabases("c1", ["main"]);
    expect(databaseNode("c1", "main").children).toBeUndefined();
  });

  it.each([
    { order: "older reply last", first: 1, second: 0 },
    { order: "older reply first", first: 0, second: 1 },
  ])("overlapping loads apply only the newest reply ($order)", async ({ first, second }) => {
    const loads = [store.getState().loadDatabases("c1"), store.getState().loadDatabases("c1")];
    const [older, newer] = open("list_databases");
    calls.length = 0;
    const replies = [() => older.resolve(["old"]), () => newer.resolve(["new"])];
    replies[first]();
    await Promise.resolve();
    replies[second]();
    await Promise.all(loads);
    expect(store.getState().getNodes("c1").map((node) => node.name)).toEqual(["new"]);
    expect(store.getState().getIsLoading("c1")).toBe(false);
  });

  it("stays loading while only the older of two loads has answered", async () => {
    const loads = [store.getState().loadDatabases("c1"), store.getState().loadDatabases("c1")];
    const [older, newer] = open("list_databases");
    older.resolve(["old"]);
    await loads[0];
    expect(store.getState().getIsLoading("c1")).toBe(true);
    expect(store.getState().getNodes("c1")).toEqual([]);
    newer.reject("boom");
    await loads[1];
    expect(store.getState().getIsLoading("c1")).toBe(false);
  });
});

describe("loadTables", () => {
  it("expands the database with its tables, then loads their columns in the background", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", [table("users", 3), table("orders", null)]);
    const main = databaseNode("c1", "main");
    expect(main.isExpanded).toBe(true);
    expect(main.isLoading).toBe(false);
    expect(main.children).toEqual([
      { type: "table", name: "users", database: "main", tableInfo: table("users", 3), isExpanded: false },
      { type: "table", name: "orders", database: "main", tableInfo: table("orders", null), isExpanded: false },
    ]);
    await Promise.resolve();
    expect(open("list_columns").map((call) => call.args)).toEqual([
      ["c1", "main", "users"],
      ["c1", "main", "orders"],
    ]);
    take("list_columns", "c1", "main", "users").resolve([column("id", true), column("name")]);
    await settle();
    const users = tableNode("c1", "main", "users");
    expect(users.isExpanded).toBe(false);
    expect(users.children).toEqual([
      { type: "column", name: "id", database: "main", table: "users", columnInfo: column("id", true) },
      { type: "column", name: "name", database: "main", table: "users", columnInfo: column("name") },
    ]);
    expect(tableNode("c1", "main", "orders").children).toBeUndefined();
  });

  it("marks the database loading while the list is fetched", async () => {
    await withDatabases("c1", ["main"]);
    const loading = store.getState().loadTables("c1", "main");
    expect(databaseNode("c1", "main").isLoading).toBe(true);
    take("list_tables", "c1", "main").resolve([]);
    await loading;
    expect(databaseNode("c1", "main").isLoading).toBe(false);
  });

  it("an empty table list counts as loaded: expanded, empty children, no column request", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", []);
    await settle();
    expect(databaseNode("c1", "main").children).toEqual([]);
    expect(databaseNode("c1", "main").isExpanded).toBe(true);
    expect(open("list_columns")).toEqual([]);
  });

  it("keeps children and expansion on failure, and records the error text", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", [table("users")]);
    store.getState().toggleNode("c1", ["main"]);
    const loading = store.getState().loadTables("c1", "main");
    take("list_tables", "c1", "main").reject("Database error: gone");
    await loading;
    const main = databaseNode("c1", "main");
    expect(main.isExpanded).toBe(false);
    expect(main.isLoading).toBe(false);
    expect(main.children!.map((node) => node.name)).toEqual(["users"]);
    expect(main.error).toBe("Database error: gone");
    expect(console.warn).toHaveBeenCalledWith("loadTables failed for c1 / main:", "Database error: gone");
  });

  it("clears the error text once a later load succeeds", async () => {
    await withDatabases("c1", ["main"]);
    const failing = store.getState().loadTables("c1", "main");
    take("list_tables", "c1", "main").reject("boom");
    await failing;
    await withTables("c1", "main", []);
    expect("error" in databaseNode("c1", "main")).toBe(false);
  });

  it("a refresh replaces the tables collapsed and loads their columns again", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", [table("users")]);
    await Promise.resolve();
    take("list_columns", "c1", "main", "users").resolve([column("id")]);
    await settle();
    store.getState().toggleNode("c1", ["main", "users"]);
    expect(tableNode("c1", "main", "users").isExpanded).toBe(true);
    await withTables("c1", "main", [table("users")]);
    expect(tableNode("c1", "main", "users")).toMatchObject({ isExpanded: false });
    expect(tableNode("c1", "main", "users").children).toBeUndefined();
    await Promise.resolve();
    expect(open("list_columns").map((call) => call.args)).toEqual([["c1", "main", "users"]]);
  });

  it("updates every database node of that name", async () => {
    await withDatabases("c1", ["dup", "other", "dup"]);
    await withTables("c1", "dup", [table("t")]);
    const names = store.getState().getNodes("c1").map((node) => node.children?.map((child) => child.name));
    expect(names).toEqual([["t"], undefined, ["t"]]);
  });

  it("for an unknown database changes nothing, yet still requests the columns", async () => {
    await withDatabases("c1", ["main"]);
    const before = store.getState().schemas;
    await withTables("c1", "elsewhere", [table("t")]);
    expect(store.getState().schemas).toBe(before);
    await Promise.resolve();
    take("list_columns", "c1", "elsewhere", "t").resolve([column("id")]);
    await settle();
    expect(store.getState().schemas).toBe(before);
  });

  it.each([
    { tables: 7, peak: 4 },
    { tables: 3, peak: 3 },
    { tables: 40, peak: 4 },
  ])("$tables tables: columns requested in list order, never more than $peak open", async ({ tables, peak }) => {
    await withDatabases("c1", ["main"]);
    const names = Array.from({ length: tables }, (_, i) => `t${i}`);
    await withTables("c1", "main", names.map((name) => table(name)));
    const requested: string[] = [];
    let highest = 0;
    for (let round = 0; round < 10 * tables && (requested.length < tables || open("list_columns").length > 0); round++) {
      await Promise.resolve();
      await Promise.resolve();
      for (const call of open("list_columns")) if (!requested.includes(call.args[2])) requested.push(call.args[2]);
      highest = Math.max(highest, open("list_columns").length);
      const next = open("list_columns")[0];
      if (next) take("list_columns", ...next.args).resolve([column("id")]);
    }
    expect(highest).toBe(peak);
    expect(peak).toBeLessThanOrEqual(COLUMN_LOAD_CONCURRENCY);
    expect(requested).toEqual(names);
    await settle();
    expect(databaseNode("c1", "main").children!.every((node) => node.children?.length === 1)).toBe(true);
  });

  it("a fifth table's request starts as soon as any of the first four completes", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", ["a", "b", "c", "d", "e"].map((name) => table(name)));
    await Promise.resolve();
    expect(open("list_columns").map((call) => call.args[2])).toEqual(["a", "b", "c", "d"]);
    take("list_columns", "c1", "main", "c").resolve([]);
    await Promise.resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(open("list_columns").map((call) => call.args[2])).toEqual(["a", "b", "d", "e"]);
  });

  it("overlapping loads of one database apply only the newest reply", async () => {
    await withDatabases("c1", ["main"]);
    const older = store.getState().loadTables("c1", "main");
    const newer = store.getState().loadTables("c1", "main");
    const [olderCall, newerCall] = open("list_tables");
    calls.length = 0;
    newerCall.resolve([table("new")]);
    await newer;
    olderCall.resolve([table("old")]);
    await older;
    expect(databaseNode("c1", "main").children!.map((node) => node.name)).toEqual(["new"]);
    await Promise.resolve();
    expect(open("list_columns").map((call) => call.args[2])).toEqual(["new"]);
  });

  it("a newer listing stops the older run's remaining column requests", async () => {
    await withDatabases("c1", ["main"]);
    const many = Array.from({ length: 10 }, (_, i) => table(`t${i}`));
    await withTables("c1", "main", many);
    await Promise.resolve();
    expect(open("list_columns")).toHaveLength(4);
    await withTables("c1", "main", [table("fresh")]);
    for (const call of open("list_columns").filter((c) => c.args[2] !== "fresh")) call.resolve([]);
    calls.splice(0, calls.length, ...open("list_columns").filter((c) => c.args[2] === "fresh"));
    await settle();
    expect(open("list_columns").map((call) => call.args[2])).toEqual(["fresh"]);
  });
});

describe("loadColumns", () => {
  async function loadedUsers() {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", [table("users")]);
    await Promise.resolve();
    take("list_columns", "c1", "main", "users").resolve([column("id")]);
    await settle();
  }

  it.each([
    { expand: undefined, expanded: false },
    { expand: false, expanded: false },
    { expand: true, expanded: true },
  ])("with expand $expand the table ends expanded: $expanded", async ({ expand, expanded }) => {
    await loadedUsers();
    const loading = store.getState().loadColumns("c1", "main", "users", expand === undefined ? undefined : { expand });
    take("list_columns", "c1", "main", "users").resolve([column("id"), column("email")]);
    await loading;
    expect(tableNode("c1", "main", "users").isExpanded).toBe(expanded);
    expect(tableNode("c1", "main", "users").children!.map((node) => node.name)).toEqual(["id", "email"]);
  });

  it("a failure keeps the previous columns and the collapse, and records the error text", async () => {
    await loadedUsers();
    const loading = store.getState().loadColumns("c1", "main", "users", { expand: true });
    take("list_columns", "c1", "main", "users").reject("Database error: no such table");
    await loading;
    const users = tableNode("c1", "main", "users");
    expect(users.children!.map((node) => node.name)).toEqual(["id"]);
    expect(users.isExpanded).toBe(false);
    expect(users.error).toBe("Database error: no such table");
    expect(console.warn).toHaveBeenCalledWith("loadColumns failed for main.users:", "Database error: no such table");
  });

  it("a background failure of one table leaves the others loading", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", [table("a"), table("b")]);
    await Promise.resolve();
    take("list_columns", "c1", "main", "a").reject("bad");
    take("list_columns", "c1", "main", "b").resolve([column("id")]);
    await settle();
    expect(tableNode("c1", "main", "a")).toMatchObject({ error: "bad" });
    expect(tableNode("c1", "main", "a").children).toBeUndefined();
    expect(tableNode("c1", "main", "b").children).toHaveLength(1);
  });

  it("overlapping loads of one table apply only the newest reply", async () => {
    await loadedUsers();
    const older = store.getState().loadColumns("c1", "main", "users");
    const newer = store.getState().loadColumns("c1", "main", "users");
    const [olderCall, newerCall] = open("list_columns");
    newerCall.resolve([column("new")]);
    olderCall.resolve([column("old")]);
    await Promise.all([older, newer]);
    calls.length = 0;
    expect(tableNode("c1", "main", "users").children!.map((node) => node.name)).toEqual(["new"]);
  });

  it("a reply for a table that no longer exists is dropped", async () => {
    await loadedUsers();
    const loading = store.getState().loadColumns("c1", "main", "users");
    const reply = take("list_columns", "c1", "main", "users");
    await withTables("c1", "main", [table("orders")]);
    const before = store.getState().schemas;
    reply.resolve([column("id")]);
    await loading;
    await settle();
    expect(store.getState().schemas).toBe(before);
  });

  it("a load the user asked for is written at once, together with the background replies waiting", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", [table("a"), table("b")]);
    await Promise.resolve();
    take("list_columns", "c1", "main", "a").resolve([column("id")]);
    take("list_columns", "c1", "main", "b").resolve([column("id")]);
    await Promise.resolve();
    await Promise.resolve();
    const writes = vi.fn();
    const unsubscribe = store.subscribe(writes);
    const asked = store.getState().loadColumns("c1", "main", "b", { expand: true });
    take("list_columns", "c1", "main", "b").resolve([column("id"), column("name")]);
    await asked;
    unsubscribe();
    expect(writes).toHaveBeenCalledTimes(1);
    expect(tableNode("c1", "main", "a").children).toHaveLength(1);
    expect(tableNode("c1", "main", "b")).toMatchObject({ isExpanded: true });
    expect(tableNode("c1", "main", "b").children).toHaveLength(2);
  });

  it("writes the replies that arrive close together in one store update", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", ["a", "b", "c", "d"].map((name) => table(name)));
    await Promise.resolve();
    const writes = vi.fn();
    const unsubscribe = store.subscribe(writes);
    for (const call of open("list_columns")) call.resolve([column("id")]);
    await settle();
    unsubscribe();
    expect(writes).toHaveBeenCalledTimes(1);
    expect(databaseNode("c1", "main").children!.every((node) => node.children?.length === 1)).toBe(true);
  });
});

describe("removeConnection drops replies still under way", () => {
  it.each([
    {
      name: "databases",
      start: (s: Store) => s.getState().loadDatabases("c1"),
      reply: () => take("list_databases", "c1").resolve(["main"]),
    },
    {
      name: "tables",
      start: (s: Store) => s.getState().loadTables("c1", "main"),
      reply: () => take("list_tables", "c1", "main").resolve([table("t")]),
    },
    {
      name: "columns",
      start: (s: Store) => s.getState().loadColumns("c1", "main", "t"),
      reply: () => take("list_columns", "c1", "main", "t").resolve([column("id")]),
    },
    {
      name: "failed tables",
      start: (s: Store) => s.getState().loadTables("c1", "main"),
      reply: () => take("list_tables", "c1", "main").reject("Connection not found: c1"),
    },
  ])("a late $name reply leaves no entry behind", async ({ start, reply }) => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", [table("t")]);
    await Promise.resolve();
    take("list_columns", "c1", "main", "t").resolve([]);
    await settle();
    const loading = start(store);
    store.getState().removeConnection("c1");
    reply();
    await loading;
    await settle();
    expect(store.getState().schemas.has("c1")).toBe(false);
    expect(open("list_columns")).toEqual([]);
  });

  it("stops the background column run of the removed connection", async () => {
    await withDatabases("c1", ["main"]);
    await withTables("c1", "main", Array.from({ length: 9 }, (_, i) => table(`t${i}`)));
    await Promise.resolve();
    store.getState().removeConnection("c1");
    for (const call of open("list_columns")) call.reject("Connection not found: c1");
    calls.length = 0;
    await settle();
    expect(open("list_columns")).toEqual([]);
    expect(store.getState().schemas.has("c1")).toBe(false);
  });

  it("an unknown id changes nothing and other connections stay", async () => {
    await withDatabases("c1", ["main"]);
    const before = store.getState().schemas;
    store.getState().removeConnection("nope");
    expect(store.getState().schemas).toBe(before);
    await withDatabases("c2", ["x"]);
    store.getState().removeConnection("c2");
    expect([...store.getState().schemas.keys()]).toEqual(["c1"]);
  });

  it("a reconnect after removal loads afresh while the old reply is dropped", async () => {
    const old = store.getState().loadDatabases("c1");
    const oldCall = take("list_databases", "c1");
    store.getState().removeConnection("c1");
    const fresh = store.getState().loadDatabases("c1");
    oldCall.resolve(["stale"]);
    await old;
    take("list_databases", "c1").resolve(["main"]);
    await fresh;
    expect(store.getState().getNodes("c1").map((node) => node.name)).toEqual(["main"]);
  });
});

describe("toggleNode", () => {
  beforeEach(async () => {
    await withDatabases("c1", ["main", "main", "empty"]);
    await withTables("c1", "main", [table("users"), table("users")]);
    await Promise.resolve();
    calls.length = 0;
  });
  const flags = () =>
    store
      .getState()
      .getNodes("c1")
      .map((db) => [db.isExpanded, ...(db.children ?? []).map((t) => t.isExpanded)]);

  it.each([
    { path: ["main"], expected: [[false, false, false], [true, false, false], [false]] },
    { path: ["main", "users"], expected: [[true, true, false], [true, false, false], [false]] },
    { path: ["empty"], expected: [[true, false, false], [true, false, false], [true]] },
    { path: [], expected: [[true, false, false], [true, false, false], [false]] },
    { path: ["main", "users", "id"], expected: [[true, false, false], [true, false, false], [false]] },
    { path: ["nope"], expected: [[true, false, false], [true, false, false], [false]] },
    { path: ["main", "nope"], expected: [[true, false, false], [true, false, false], [false]] },
    { path: ["empty", "users"], expected: [[true, false, false], [true, false, false], [false]] },
  ])("path $path flips only the first match", ({ path, expected }) => {
    store.getState().toggleNode("c1", path);
    expect(flags()).toEqual(expected);
  });

  it("writes the entry anew even when nothing matched, and loads nothing", () => {
    const before = store.getState().schemas;
    store.getState().toggleNode("c1", ["nope"]);
    expect(store.getState().schemas).not.toBe(before);
    expect(calls).toEqual([]);
  });

  it.each([
    { action: "expandAllTables" as const, database: "main", expected: [[true, true, true], [true, true, true], [false]] },
    { action: "collapseAllTables" as const, database: "main", expected: [[true, false, false], [true, false, false], [false]] },
    { action: "expandAllTables" as const, database: "empty", expected: [[true, true, false], [true, false, false], [false]] },
  ])("$action on $database", ({ action, database, expected }) => {
    store.getState().toggleNode("c1", ["main", "users"]);
    if (action === "collapseAllTables") store.getState().expandAllTables("c1", "main");
    store.getState()[action]("c1", database);
    expect(flags()).toEqual(expected);
  });
});
