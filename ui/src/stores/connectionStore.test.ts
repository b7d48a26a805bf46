// The connection store: loading the list and its credentials, moving secrets
// out of an old file, list changes, connect and disconnect.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SQLITE_PATH_MISSING, SQLITE_PATH_RELATIVE } from "../lib/connections/connectionChecks";
import type { StoreHandle } from "../lib/bridge/shell";
import { createConnectionStore, type ConnectionCommands, type SavedConnection } from "./connectionStore";
import {
  SAVED_CONNECTIONS_KEY,
  SECRETS_MIGRATE_WARNING,
  SECRETS_READ_WARNING,
  SECRETS_WRITE_WARNING,
} from "./connectionPersistence";

const clone = <T>(value: T): T => (value === undefined ? value : JSON.parse(JSON.stringify(value)));
// Lets every pending promise chain of the fakes run to its end.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

class FakeFile implements StoreHandle {
  data = new Map<string, unknown>();
  // The list as it stood at each save: what reached the disk, in order.
  saves: unknown[] = [];
  getGate: Promise<void> = Promise.resolve();
  saveGates: Promise<void>[] = [];

  constructor(initial?: unknown) {
    if (initial !== undefined) this.data.set(SAVED_CONNECTIONS_KEY, clone(initial));
  }
  async get<T>(key: string): Promise<T | undefined> {
    await this.getGate;
    return clone(this.data.get(key)) as T | undefined;
  }
  async set(key: string, value: unknown): Promise<void> {
    this.data.set(key, clone(value));
  }
  async save(): Promise<void> {
    const snapshot = clone(this.data.get(SAVED_CONNECTIONS_KEY));
    await (this.saveGates.shift() ?? Promise.resolve());
    this.saves.push(snapshot);
  }
  get onDisk(): unknown {
    return this.saves.at(-1);
  }
}

class FakeSecrets {
  entries = new Map<string, string>();
  failing = false;
  failReads = false;
  calls: string[] = [];

  // Holds every read back until it resolves.
  readGate: Promise<void> = Promise.resolve();

  async get(id: string): Promise<string | null> {
    this.calls.push(`get ${id}`);
    await this.readGate;
    if (this.failing || this.failReads) throw "The secret store is not available";
    return this.entries.get(id) ?? null;
  }
  async set(id: string, value: string): Promise<void> {
    this.calls.push(`set ${id}`);
    if (this.failing) throw "The secret store is not available";
    this.entries.set(id, value);
  }
  async delete(id: string): Promise<void> {
    this.calls.push(`delete ${id}`);
    if (this.failing) throw "The secret store is not available";
    this.entries.delete(id);
  }
}

function record(id: string, extra: Partial<SavedConnection> = {}): SavedConnection {
  return { id, name: `conn ${id}`, driver: "postgres", host: "localhost", port: 5432, username: "u", password: "", ...extra };
}

function fakeCommands(): ConnectionCommands & { connect: ReturnType<typeof vi.fn>; disconnect: ReturnType<typeof vi.fn> } {
  return {
    connect: vi.fn(async (config: SavedConnection) => config.id),
    disconnect: vi.fn(async () => null),
    testConnection: vi.fn(async () => "Connection successful"),
  };
}

function setup(initial?: unknown, options: { openFails?: boolean } = {}) {
  const file = new FakeFile(initial);
  const secrets = new FakeSecrets();
  const commands = fakeCommands();
  const openFile = vi.fn(async () => {
    if (options.openFails) throw "cannot open connections.json";
    return file;
  });
  const store = createConnectionStore({ openFile, secrets, commands });
  return { store, file, secrets, commands, openFile };
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => consoleError.mockRestore());

describe("hydrate", () => {
  it.each([
    ["a missing key", undefined],
    ["a value that is not a list", { not: "a list" }],
  ])("reads %s as an empty list", async (_label, initial) => {
    const { store } = setup(initial);
    await store.getState().hydrate();
    expect(store.getState()).toMatchObject({ saved: [], hydrated: true });
  });

  it("marks itself loaded and logs when the file cannot be opened", async () => {
    const { store } = setup(undefined, { openFails: true });
    await store.getState().hydrate();
    expect(store.getState()).toMatchObject({ saved: [], hydrated: true });
    expect(consoleError).toHaveBeenCalledWith("Failed to load connections:", "cannot open connections.json");
  });

  it.each([
    {
      label: "fills the password from the secret entry",
      file: { id: "a", name: "A", driver: "mysql", host: "h", port: 1, username: "u" },
      entry: { password: "from-keyring" },
      expected: { password: "from-keyring" },
    },
    {
      label: "keeps a password the file still holds",
      file: { id: "a", name: "A", driver: "mysql", host: "h", port: 1, username: "u", password: "from-file" },
      entry: { password: "from-keyring" },
      expected: { password: "from-file" },
    },
    {
      label: "gives an empty password when none is found",
      file: { id: "a", name: "A", driver: "mysql", host: "h", port: 1, username: "u" },
      entry: undefined,
      expected: { password: "" },
    },
    {
      label: "fills a secret connection string",
      file: { id: "a", name: "A", driver: "mongodb", host: "h", port: 1, username: "u" },
      entry: { password: "p", connectionString: "mongodb://u:p@h/db" },
      expected: { password: "p", connectionString: "mongodb://u:p@h/db" },
    },
  ])("$label", async ({ file: fileRecord, entry, expected }) => {
    const { store, secrets } = setup([fileRecord]);
    if (entry) secrets.entries.set("a", JSON.stringify(entry));
    await store.getState().hydrate();
    expect(store.getState().saved[0]).toMatchObject(expected);
  });

  it("leaves a record's keys as the file has them when its entry cannot be read, and warns", async () => {
    const { store, secrets, file } = setup([record("a"), record("b", { password: "in-file" })]);
    secrets.failReads = true;
    await store.getState().hydrate();
    await settle();
    expect(store.getState().saved.map((r) => r.password)).toEqual(["", "in-file"]);
    expect(store.getState().secretsWarning).toBe(SECRETS_READ_WARNING);
    // The entry of "a" is not overwritten with the empty password it was
    // read with while the store could not be read.
    secrets.failReads = false;
    store.getState().updateSaved(record("b", { name: "renamed" }));
    await settle();
    expect(secrets.calls).not.toContain("set a");
    expect(file.onDisk).toHaveLength(2);
  });
});

describe("credentials read once the list shows", () => {
  const fileRecord = (id: string, extra: Partial<SavedConnection> = {}) => {
    const { password: _none, ...rest } = record(id, extra);
    return rest;
  };

  // Starts the load; resolves with the secret-store calls made by the time
  // the list could first be shown, and the list then.
  function startHydrate(store: ReturnType<typeof setup>["store"], secrets: FakeSecrets) {
    const shown = new Promise<{ calls: string[]; saved: SavedConnection[] }>((resolve) => {
      const unsubscribe = store.subscribe((state) => {
        if (!state.hydrated) return;
        unsubscribe();
        resolve({ calls: [...secrets.calls], saved: state.saved });
      });
    });
    const whole = store.getState().hydrate();
    return { shown, whole };
  }

  it("shows the list from the file before asking the secret store, then fills the passwords", async () => {
    const { store, secrets } = setup([fileRecord("a"), fileRecord("b")]);
    secrets.entries.set("a", JSON.stringify({ password: "pw-a" }));
    secrets.entries.set("b", JSON.stringify({ password: "pw-b" }));
    const { shown, whole } = startHydrate(store, secrets);
    expect((await shown).calls).toEqual([]);
    expect((await shown).saved.map((r) => r.id)).toEqual(["a", "b"]);
    await whole;
    expect(store.getState().saved.map((r) => r.password)).toEqual(["pw-a", "pw-b"]);
  });

  it("reads first the entries of MongoDB rows that show their URI", async () => {
    const uri = "mongodb://u:p@h:27017/db";
    const { store, secrets } = setup([fileRecord("a"), fileRecord("m", { driver: "mongodb" })]);
    secrets.entries.set("a", JSON.stringify({ password: "pw-a" }));
    secrets.entries.set("m", JSON.stringify({ password: "p", connectionString: uri }));
    const { shown, whole } = startHydrate(store, secrets);
    const first = await shown;
    expect(first.calls).toEqual(["get m"]);
    expect(first.saved[1].connectionString).toBe(uri);
    await whole;
    expect(store.getState().saved[0].password).toBe("pw-a");
  });

  it("connects, tests and opens for editing a row shown early with its password", async () => {
    const { store, secrets, commands } = setup([fileRecord("a")]);
    secrets.entries.set("a", JSON.stringify({ password: "pw-a" }));
    const gate = deferred();
    secrets.readGate = gate.promise;
    const { shown, whole } = startHydrate(store, secrets);
    const row = (await shown).saved[0];
    const connecting = store.getState().connect(row);
    const testing = store.getState().testConnection(row);
    const editing = store.getState().credentialed(row);
    await settle();
    expect(commands.connect).not.toHaveBeenCalled();
    expect(commands.testConnection).not.toHaveBeenCalled();
    gate.resolve();
    await Promise.all([connecting, testing, whole]);
    expect(commands.connect.mock.calls[0][0].password).toBe("pw-a");
    expect((commands.testConnection as ReturnType<typeof vi.fn>).mock.calls[0][0].password).toBe("pw-a");
    expect((await editing).password).toBe("pw-a");
    expect(store.getState().activeConfigs.a.password).toBe("pw-a");
  });

  it("does not connect a row removed while its credentials were read", async () => {
    const { store, secrets, commands } = setup([fileRecord("a")]);
    const gate = deferred();
    secrets.readGate = gate.promise;
    const { shown, whole } = startHydrate(store, secrets);
    const connecting = store.getState().connect((await shown).saved[0]);
    store.getState().removeSaved("a");
    gate.resolve();
    await Promise.all([connecting, whole]);
    expect(commands.connect).not.toHaveBeenCalled();
    expect(store.getState().activeIds).toEqual([]);
  });

  it("keeps every password through changes made before the credentials are read", async () => {
    const { store, secrets, file } = setup([fileRecord("a"), fileRecord("b"), fileRecord("c")]);
    for (const id of ["a", "b", "c"]) secrets.entries.set(id, JSON.stringify({ password: `pw-${id}` }));
    const gate = deferred();
    secrets.readGate = gate.promise;
    const { shown, whole } = startHydrate(store, secrets);
    await shown;
    store.getState().addSaved(record("d", { password: "pw-d" }));
    store.getState().removeSaved("c");
    await settle();
    expect(file.saves).toEqual([]);
    gate.resolve();
    await whole;
    await settle();
    expect(store.getState().saved.map((r) => [r.id, r.password])).toEqual([["a", "pw-a"], ["b", "pw-b"], ["d", "pw-d"]]);
    expect((file.onDisk as SavedConnection[]).map((r) => r.id)).toEqual(["a", "b", "d"]);
    expect(JSON.stringify(file.onDisk)).not.toContain("pw-");
    expect(secrets.calls.filter((call) => /^(set|delete) [ab]$/.test(call))).toEqual([]);
    expect(JSON.parse(secrets.entries.get("a")!)).toEqual({ password: "pw-a" });
    expect(secrets.entries.has("c")).toBe(false);
  });
});

describe("moving credentials out of an old file", () => {
  it("writes them to the secret store and the file without them, right after loading", async () => {
    const { store, file, secrets } = setup([record("a", { password: "pw" })]);
    await store.getState().hydrate();
    await settle();
    expect(store.getState().saved[0].password).toBe("pw");
    expect(JSON.parse(secrets.entries.get("a")!)).toEqual({ password: "pw" });
    expect(file.onDisk).toEqual([{ id: "a", name: "conn a", driver: "postgres", host: "localhost", port: 5432, username: "u" }]);
  });

  it("keeps the file untouched when the secret store cannot take them", async () => {
    const { store, file, secrets } = setup([record("a", { password: "pw" })]);
    secrets.failing = true;
    await store.getState().hydrate();
    await settle();
    expect(file.saves).toEqual([]);
    expect(store.getState().secretsWarning).toBe(SECRETS_MIGRATE_WARNING);
  });
});

describe("list changes", () => {
  async function hydrated(initial: SavedConnection[] = []) {
    const env = setup(initial);
    await env.store.getState().hydrate();
    await settle();
    return env;
  }

  it.each([
    { label: "addSaved with a known id replaces in place", op: "add", rec: record("b", { name: "B2" }), ids: ["a", "b", "c"], names: ["conn a", "B2", "conn c"] },
    { label: "addSaved with a new id appends", op: "add", rec: record("d"), ids: ["a", "b", "c", "d"], names: ["conn a", "conn b", "conn c", "conn d"] },
    { label: "updateSaved replaces", op: "update", rec: record("c", { name: "C2" }), ids: ["a", "b", "c"], names: ["conn a", "conn b", "C2"] },
    { label: "updateSaved with an unknown id keeps the list", op: "update", rec: record("x"), ids: ["a", "b", "c"], names: ["conn a", "conn b", "conn c"] },
  ])("$label and writes the list", async ({ op, rec, ids, names }) => {
    const { store, file } = await hydrated([record("a"), record("b"), record("c")]);
    if (op === "add") store.getState().addSaved(rec);
    else store.getState().updateSaved(rec);
    expect(store.getState().saved.map((r) => r.id)).toEqual(ids);
    await settle();
    expect((file.onDisk as SavedConnection[]).map((r) => r.name)).toEqual(names);
  });

  it("removeSaved drops the record and deletes its secret entry", async () => {
    const { store, file, secrets } = await hydrated([record("a"), record("b")]);
    secrets.entries.set("a", JSON.stringify({ password: "pw" }));
    store.getState().removeSaved("a");
    await settle();
    expect(store.getState().saved.map((r) => r.id)).toEqual(["b"]);
    expect(secrets.entries.has("a")).toBe(false);
    expect((file.onDisk as SavedConnection[]).map((r) => r.id)).toEqual(["b"]);
  });

  it("never writes credentials to the file and keeps them in the secret store", async () => {
    const { store, file, secrets } = await hydrated();
    store.getState().addSaved(record("a", { password: "pw", connectionString: "redis://:pw@cache:6379" }));
    await settle();
    expect(JSON.stringify(file.onDisk)).not.toContain("pw");
    expect(JSON.parse(secrets.entries.get("a")!)).toEqual({ password: "pw", connectionString: "redis://:pw@cache:6379" });
  });

  it("keeps a session token secret after the record's driver changes", async () => {
    const { store, file, secrets } = await hydrated();
    const dynamo = record("a", { driver: "dynamodb", connectionString: "SESSION-TOKEN" });
    store.getState().addSaved(dynamo);
    store.getState().updateSaved({ ...dynamo, driver: "mysql" });
    await settle();
    expect(JSON.stringify(file.onDisk)).not.toContain("SESSION-TOKEN");
    expect(JSON.parse(secrets.entries.get("a")!)).toEqual({ connectionString: "SESSION-TOKEN" });
  });

  it("keeps a plain connection string in the file", async () => {
    const { store, file } = await hydrated();
    store.getState().addSaved(record("a", { driver: "mongodb", connectionString: "mongodb://host:27017/db" }));
    await settle();
    expect((file.onDisk as SavedConnection[])[0].connectionString).toBe("mongodb://host:27017/db");
  });

  it("writes the file without credentials and warns when the secret store fails", async () => {
    const { store, file, secrets } = await hydrated();
    secrets.failing = true;
    store.getState().addSaved(record("a", { password: "pw" }));
    await settle();
    expect(file.onDisk).toEqual([{ id: "a", name: "conn a", driver: "postgres", host: "localhost", port: 5432, username: "u" }]);
    expect(store.getState().secretsWarning).toBe(SECRETS_WRITE_WARNING);
    expect(consoleError).toHaveBeenCalledWith("Failed to persist connections:", "The secret store is not available");

    secrets.failing = false;
    store.getState().updateSaved(record("a", { password: "pw", name: "again" }));
    await settle();
    expect(store.getState().secretsWarning).toBeNull();
    expect(JSON.parse(secrets.entries.get("a")!)).toEqual({ password: "pw" });
  });

  it("chains writes so that the later list ends in the file", async () => {
    const { store, file } = await hydrated();
    const firstSave = deferred();
    file.saveGates.push(firstSave.promise);
    store.getState().addSaved(record("a"));
    store.getState().addSaved(record("b"));
    await settle();
    expect(file.saves).toEqual([]);
    firstSave.resolve();
    await settle();
    expect(file.saves.map((list) => (list as SavedConnection[]).map((r) => r.id))).toEqual([["a"], ["a", "b"]]);
  });

  it("applies changes made before loading ends on top of the loaded list", async () => {
    const { store, file } = setup([record("a"), record("b")]);
    const gate = deferred();
    file.getGate = gate.promise;
    const hydration = store.getState().hydrate();
    store.getState().addSaved(record("c"));
    store.getState().removeSaved("a");
    await settle();
    expect(file.saves).toEqual([]);
    gate.resolve();
    await hydration;
    await settle();
    expect(store.getState().saved.map((r) => r.id)).toEqual(["b", "c"]);
    expect((file.onDisk as SavedConnection[]).map((r) => r.id)).toEqual(["b", "c"]);
  });

  it("opens the file once and logs every write when opening failed", async () => {
    const { store, openFile } = setup(undefined, { openFails: true });
    await store.getState().hydrate();
    store.getState().addSaved(record("a"));
    store.getState().addSaved(record("b"));
    await settle();
    expect(openFile).toHaveBeenCalledTimes(1);
    const persistFailures = consoleError.mock.calls.filter((call: unknown[]) => call[0] === "Failed to persist connections:");
    expect(persistFailures).toHaveLength(2);
    expect(store.getState().saved.map((r) => r.id)).toEqual(["a", "b"]);
  });
});

describe("connect and disconnect", () => {
  it("opens a connection and focuses it", async () => {
    const { store, commands } = setup();
    await store.getState().connect(record("a"));
    expect(commands.connect).toHaveBeenCalledWith(record("a"));
    expect(store.getState()).toMatchObject({ activeIds: ["a"], focusedId: "a", isConnecting: false, error: null });
    expect(store.getState().activeConfigs.a).toEqual(record("a"));
  });

  it("only moves the focus for an open id, even when the record changed", async () => {
    const { store, commands } = setup();
    await store.getState().connect(record("a"));
    await store.getState().connect(record("b"));
    await store.getState().connect(record("a", { host: "elsewhere" }));
    expect(commands.connect).toHaveBeenCalledTimes(2);
    expect(store.getState().focusedId).toBe("a");
    expect(store.getState().activeConfigs.a.host).toBe("localhost");
  });

  it("gives an open connection a new name at once and keeps the rest it was opened with", async () => {
    const { store } = setup();
    await store.getState().hydrate();
    store.getState().addSaved(record("a"));
    store.getState().addSaved(record("b"));
    await store.getState().connect(record("a"));
    await store.getState().connect(record("b"));
    store.getState().updateSaved(record("a", { name: "renamed", host: "elsewhere" }));
    expect(store.getState().activeConfigs.a).toEqual({ ...record("a"), name: "renamed" });
    expect(store.getState().activeConfigs.b).toEqual(record("b"));
    store.getState().updateSaved(record("c", { name: "never opened" }));
    expect(Object.keys(store.getState().activeConfigs)).toEqual(["a", "b"]);
  });

  it("keeps the error text of a failed connect and rejects with it", async () => {
    const { store, commands } = setup();
    commands.connect.mockRejectedValueOnce("Database error: refused");
    await expect(store.getState().connect(record("a"))).rejects.toBe("Database error: refused");
    expect(store.getState()).toMatchObject({ activeIds: [], isConnecting: false, error: "Database error: refused" });
    store.getState().clearError();
    expect(store.getState().error).toBeNull();
  });

  it("names the connections whose connect is under way", async () => {
    const { store, commands } = setup();
    const reply = deferred<string>();
    commands.connect.mockReturnValueOnce(reply.promise).mockRejectedValueOnce("Database error: refused");
    const a = store.getState().connect(record("a"));
    const b = store.getState().connect(record("b"));
    expect(store.getState().connectingIds).toEqual(["a", "b"]);
    await expect(b).rejects.toBe("Database error: refused");
    expect(store.getState().connectingIds).toEqual(["a"]);
    reply.resolve("a");
    await a;
    expect(store.getState().connectingIds).toEqual([]);
  });

  it.each([
    ["no file", {}, SQLITE_PATH_MISSING],
    ["a blank file path", { filePath: "  " }, SQLITE_PATH_MISSING],
    ["a relative file path", { filePath: "shop.db" }, SQLITE_PATH_RELATIVE],
  ])("refuses a SQLite record with %s without asking the core", async (_label, extra, message) => {
    const { store, commands } = setup();
    const sqlite = record("a", { driver: "sqlite", host: "", port: 0, ...extra });
    await expect(store.getState().connect(sqlite)).rejects.toThrow(message);
    expect(commands.connect).not.toHaveBeenCalled();
    expect(store.getState()).toMatchObject({ activeIds: [], isConnecting: false, connectingIds: [], error: message });
  });

  it("keeps each id once when two connects of it overlap", async () => {
    const { store, commands } = setup();
    const first = deferred<string>();
    const second = deferred<string>();
    commands.connect.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const a = store.getState().connect(record("a"));
    const b = store.getState().connect(record("a"));
    second.resolve("a");
    await b;
    expect(store.getState().isConnecting).toBe(false);
    first.resolve("a");
    await a;
    expect(store.getState().activeIds).toEqual(["a"]);
  });

  it("drops the reply of a connect whose connection was removed meanwhile", async () => {
    const { store, commands } = setup();
    await store.getState().hydrate();
    store.getState().addSaved(record("a"));
    const reply = deferred<string>();
    commands.connect.mockReturnValueOnce(reply.promise);
    const connecting = store.getState().connect(record("a"));
    store.getState().removeSaved("a");
    reply.resolve("a");
    await connecting;
    expect(store.getState()).toMatchObject({ activeIds: [], focusedId: null, isConnecting: false });
    expect(commands.disconnect).toHaveBeenCalledWith("a");
  });

  it("drops the error of a connect whose connection was removed meanwhile", async () => {
    const { store, commands } = setup();
    const reply = deferred<string>();
    commands.connect.mockReturnValueOnce(reply.promise);
    const connecting = store.getState().connect(record("a"));
    store.getState().removeSaved("a");
    reply.reject("Database error: refused");
    await expect(connecting).rejects.toBe("Database error: refused");
    expect(store.getState().error).toBeNull();
  });

  it.each([
    { label: "the focused one moves the focus to the first open", focus: "b", close: "b", expected: "a" },
    { label: "the last one leaves no focus", focus: "a", close: "a", only: true, expected: null },
    { label: "another one keeps the focus", focus: "c", close: "a", expected: "c" },
  ])("disconnecting $label", async ({ focus, close, only, expected }) => {
    const { store } = setup();
    for (const id of only ? ["a"] : ["a", "b", "c"]) await store.getState().connect(record(id));
    store.getState().setFocused(focus);
    await store.getState().disconnect(close);
    expect(store.getState().focusedId).toBe(expected);
    expect(store.getState().activeIds).not.toContain(close);
    expect(store.getState().activeConfigs[close]).toBeUndefined();
  });

  it("forgets a connection the core no longer holds", async () => {
    const { store, commands } = setup();
    await store.getState().connect(record("a"));
    commands.disconnect.mockRejectedValueOnce("Connection not found: a");
    await expect(store.getState().disconnect("a")).resolves.toBeUndefined();
    expect(store.getState().activeIds).toEqual([]);
  });

  it("passes a test's reply and failure through", async () => {
    const { store, commands } = setup();
    await expect(store.getState().testConnection(record("a"))).resolves.toBe("Connection successful");
    (commands.testConnection as ReturnType<typeof vi.fn>).mockRejectedValueOnce("Database error: no route");
    await expect(store.getState().testConnection(record("a"))).rejects.toBe("Database error: no route");
  });
});
