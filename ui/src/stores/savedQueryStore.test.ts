// The saved-query store: loading, changes made while loading, and writes.
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ConnectionConfig } from "../lib/bridge/types";

// A fake key-value file: writes are recorded, and each set/save can be held
// back to let two writes overlap.
class FakeFile {
  value: unknown = undefined;
  written: unknown[] = [];
  // One entry per coming set call: that call waits for it.
  holds: Promise<void>[] = [];
  getError: unknown = null;
  async get(key: string) {
    if (this.getError) throw this.getError;
    return key === "saved_queries" ? this.value : undefined;
  }
  async set(_key: string, value: unknown) {
    const hold = this.holds.shift();
    if (hold) await hold;
    this.value = value;
  }
  async save() {
    this.written.push(structuredClone(this.value));
  }
}

let file: FakeFile;
let openFile: () => Promise<FakeFile>;
vi.mock(import("../lib/bridge/shell"), async (importOriginal) => ({
  ...(await importOriginal()),
  loadStore: () => openFile() as never,
}));

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((res) => (resolve = res));
  return { promise, resolve };
}

async function freshStore() {
  vi.resetModules();
  const saved = await import("./savedQueryStore");
  const connections = await import("./connectionStore");
  return { store: saved.useSavedQueryStore, connections: connections.useConnectionStore, module: saved };
}

const record = (id: string, name = id) => ({
  name, query: "q", connectionId: "c1", driver: "postgres", id, createdAt: 1, updatedAt: 1,
});
const names = (list: unknown) => (list as { name: string }[]).map((entry) => entry.name);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  file = new FakeFile();
  openFile = async () => file;
});

describe("hydrate", () => {
  it.each([
    ["a missing key", undefined, []],
    ["a value that is not a list", { a: 1 }, []],
    ["a list", [record("a"), record("b")], ["a", "b"]],
  ])("with %s", async (_name, value, expected) => {
    file.value = value;
    const { store } = await freshStore();
    await store.getState().hydrate();
    expect(names(store.getState().saved)).toEqual(expected);
    expect(file.written).toEqual([]);
  });

  it("logs a failed read and keeps the list", async () => {
    file.getError = "no file";
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { store } = await freshStore();
    await store.getState().hydrate();
    expect(store.getState().saved).toEqual([]);
    expect(error).toHaveBeenCalledWith("Failed to load saved queries:", "no file");
    error.mockRestore();
  });

  it("lays changes made while loading over the loaded list", async () => {
    file.value = [record("old-1"), record("old-2")];
    const gate = deferred();
    openFile = async () => {
      await gate.promise;
      return file;
    };
    const { store } = await freshStore();
    const loading = store.getState().hydrate();
    const id = store.getState().addQuery({ name: " new ", query: "SELECT 1", connectionId: "c1", driver: "sqlite" });
    store.getState().renameQuery("old-2", "renamed");
    store.getState().removeQuery("old-1");
    gate.resolve();
    await loading;
    await settle();
    expect(names(store.getState().saved)).toEqual(["new", "renamed"]);
    expect(store.getState().saved[0].id).toBe(id);
    // Nothing was written over the unread file; one write after the load.
    expect(file.written).toHaveLength(1);
    expect(names(file.written[0])).toEqual(["new", "renamed"]);
  });
});

describe("changes and writes", () => {
  it("a new query comes first, with equal times and keys in file order", async () => {
    file.value = [record("a")];
    const { store } = await freshStore();
    await store.getState().hydrate();
    store.getState().addQuery({ name: "n", query: "q", connectionId: "c1", database: "main", driver: "postgres" });
    const [first] = store.getState().saved;
    expect(first.createdAt).toBe(first.updatedAt);
    expect(Object.keys(first)).toEqual(["name", "query", "connectionId", "database", "driver", "id", "createdAt", "updatedAt"]);
    expect(first.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    await settle();
    expect(names(file.written.at(-1))).toEqual(["n", "a"]);
  });

  it("leaves out the database when the tab had none", async () => {
    const { store } = await freshStore();
    store.getState().addQuery({ name: "n", query: "q", connectionId: "c1", driver: "mysql" });
    expect("database" in store.getState().saved[0]).toBe(false);
  });

  it.each([
    ["update", (s: { updateQuery: (id: string, q: string) => void }) => s.updateQuery("nope", "x")],
    ["rename", (s: { renameQuery: (id: string, n: string) => void }) => s.renameQuery("nope", "x")],
    ["remove", (s: { removeQuery: (id: string) => void }) => s.removeQuery("nope")],
  ])("%s of an unknown id keeps the list and still writes it", async (_name, act) => {
    file.value = [record("a")];
    const { store } = await freshStore();
    await store.getState().hydrate();
    act(store.getState() as never);
    await settle();
    expect(file.written).toEqual([[record("a")]]);
  });

  it("two quick changes end with the later list in the file", async () => {
    const { store } = await freshStore();
    await store.getState().hydrate();
    // The first write is the slower one; unchained, it would land last.
    const gate = deferred();
    file.holds = [gate.promise];
    store.getState().addQuery({ name: "first", query: "q", connectionId: "c1", driver: "mysql" });
    store.getState().addQuery({ name: "second", query: "q", connectionId: "c1", driver: "mysql" });
    await settle();
    gate.resolve();
    await settle();
    await settle();
    expect(file.written.map(names)).toEqual([["first"], ["second", "first"]]);
    expect(names(file.value)).toEqual(["second", "first"]);
  });

  it("logs a failed write and keeps the new list in memory", async () => {
    openFile = async () => Promise.reject("store unavailable");
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { store } = await freshStore();
    store.getState().addQuery({ name: "n", query: "q", connectionId: "c1", driver: "mysql" });
    await settle();
    expect(names(store.getState().saved)).toEqual(["n"]);
    expect(error).toHaveBeenCalledWith("Failed to persist saved queries:", "store unavailable");
    error.mockRestore();
  });
});

describe("the driver a saved query records", () => {
  const conn = (id: string, driver: ConnectionConfig["driver"]): ConnectionConfig => ({
    id, name: id, driver, host: "", port: 0, username: "", password: "",
  });

  it.each([
    ["the open connection's", { c1: conn("c1", "postgres") }, [conn("c1", "mariadb")], "postgres"],
    ["the saved record's when it is not open", {}, [conn("c1", "sqlite")], "sqlite"],
    ["mysql only without a record", {}, [conn("c2", "sqlite")], "mysql"],
  ])("is %s", async (_name, activeConfigs, saved, expected) => {
    const { store, connections, module } = await freshStore();
    expect(module.savedQueryDriver("c1", activeConfigs, saved)).toBe(expected);
    connections.setState({ activeConfigs, saved });
    store.getState().addQuery({ name: "n", query: "q", connectionId: "c1" });
    expect(store.getState().saved[0].driver).toBe(expected);
  });
});
