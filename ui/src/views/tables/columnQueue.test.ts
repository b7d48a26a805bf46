// The queue of column changes: renames, drops and their undo.
import { describe, expect, it } from "vitest";
import type { Schemas } from "../../stores/schemaStore";
import {
  NOTHING_CARRIED,
  droppedNames,
  pendingChangesText,
  queueAdd,
  queueDrop,
  queueModify,
  queueRename,
  queueRetype,
  removeAdds,
  renameMap,
  runColumnChanges,
  treeHasColumns,
  typeChoices,
  undoDrop,
  valueChangingRetypes,
  withoutCarriedOut,
  type ColumnChange,
  type ColumnCommandClient,
} from "./columnQueue";

const add = (name: string, defaultValue = ""): ColumnChange => ({ type: "add", name, dataType: "INT", nullable: true, defaultValue });
const drop = (name: string): ColumnChange => ({ type: "drop", name });
const rename = (oldName: string, newName: string): ColumnChange => ({ type: "rename", oldName, newName });
const modify = (name: string, dataType = "TEXT", defaultValue = ""): ColumnChange => ({ type: "modify", name, dataType, nullable: false, defaultValue });

describe("queueing", () => {
  it.each([
    ["own name", "email", []],
    ["own name with spaces", "  email ", []],
    ["empty text", "   ", []],
    ["a new name, trimmed", " mail ", [rename("email", "mail")]],
  ])("renaming email to %s", (_, text, expected) => {
    expect(queueRename([], "email", "email", text)).toEqual(expected);
  });

  it("renaming twice leaves one rename, to the last name; its own name keeps the queued one", () => {
    const twice = queueRename(queueRename([], "email", "email", "mail"), "email", "email", "address");
    expect(twice).toEqual([rename("email", "address")]);
    expect(queueRename(twice, "email", "email", "email")).toEqual(twice);
  });

  it("a rename after an earlier run compares with the column's name on the server", () => {
    expect(queueRename([], "email", "mail", "mail")).toEqual([]);
    expect(queueRename([], "email", "mail", "email")).toEqual([rename("email", "email")]);
  });

  it("drop then Undo leaves nothing, and a rename queued before the drop stays", () => {
    expect(undoDrop(queueDrop([], "age"), "age")).toEqual([]);
    const queue = queueDrop(queueRename([], "age", "age", "years"), "age");
    expect(droppedNames(queue)).toEqual(new Set(["age"]));
    expect(renameMap(queue)).toEqual(new Map([["age", "years"]]));
    expect(undoDrop(queue, "age")).toEqual([rename("age", "years")]);
  });

  it("adds: the name is trimmed, the default kept as typed; an empty name queues nothing; remove takes every add of that name", () => {
    expect(queueAdd([], { name: "   ", dataType: "INT", nullable: true, defaultValue: "" })).toBeNull();
    const queue = queueAdd([add("x")], { name: " note ", dataType: "TEXT", nullable: false, defaultValue: " " });
    expect(queue).toEqual([add("x"), { type: "add", name: "note", dataType: "TEXT", nullable: false, defaultValue: " " }]);
    expect(removeAdds([add("x"), drop("y"), add("x")], "x")).toEqual([drop("y")]);
  });

  it("a retype replaces the column's queued one and takes any type text; an empty one queues nothing", () => {
    const once = queueModify([], "age", { dataType: " smallint unsigned ", nullable: false, defaultValue: "" });
    expect(once).toEqual([modify("age", "smallint unsigned")]);
    expect(queueModify([...once, drop("x")], "age", { dataType: "TEXT", nullable: false, defaultValue: "0" })).toEqual([drop("x"), modify("age", "TEXT", "0")]);
    expect(queueModify(once, "age", { dataType: "  ", nullable: true, defaultValue: "" })).toEqual(once);
  });

  it.each([
    [0, "No changes"],
    [1, "1 pending change"],
    [2, "2 pending changes"],
  ])("footer for %i", (count, text) => expect(pendingChangesText(count)).toBe(text));

  it.each([
    ["VARCHAR", "VARCHAR"],
    ["VARCHAR(255)", null],
    ["INT", null],
    ["CHARACTER VARYING", "CHARACTER VARYING"],
  ])("type choices for %s: custom entry %s", (text, custom) => {
    const choices = typeChoices(text);
    expect(choices.types).toHaveLength(13);
    expect(choices.custom).toBe(custom);
  });
});

// Records every call; refuses the calls whose number (from 1) is listed.
function fakeClient(refuse: Record<number, string> = {}) {
  const calls: unknown[][] = [];
  const answer = (call: unknown[]) => {
    calls.push(call);
    const text = refuse[calls.length];
    return text === undefined ? Promise.resolve(null) : Promise.reject(text);
  };
  const client: ColumnCommandClient = {
    addColumn: (...args) => answer(["add_column", ...args.slice(3)]),
    dropColumn: (...args) => answer(["drop_column", ...args.slice(3)]),
    renameColumn: (...args) => answer(["rename_column", ...args.slice(3)]),
    modifyColumn: (...args) => answer(["modify_column", ...args.slice(3)]),
  };
  return { client, calls };
}

const table = { connectionId: "c1", database: "main", table: "people" };

describe("the retype panel applied", () => {
  const stored = { dataType: "decimal(12,4)", nullable: true };
  const panel = (dataType: string, nullable = true, defaultValue = "") => ({ dataType, nullable, defaultValue });
  it.each([
    ["untouched", panel("decimal(12,4)"), []],
    ["with spaces around the type", panel(" decimal(12,4) "), []],
    ["another type", panel("decimal(14,4)"), [{ ...modify("price", "decimal(14,4)"), nullable: true }]],
    ["another letter case", panel("DECIMAL(12,4)"), [{ ...modify("price", "DECIMAL(12,4)"), nullable: true }]],
    ["nullability switched", panel("decimal(12,4)", false), [modify("price", "decimal(12,4)")]],
    ["a default typed", panel("decimal(12,4)", true, "0"), [{ ...modify("price", "decimal(12,4)", "0"), nullable: true }]],
  ])("%s", (_, values, expected) => {
    expect(queueRetype([], "price", stored, values)).toEqual(expected);
  });

  it("untouched, it takes back a retype queued before and leaves the rest", () => {
    const queue = [drop("age"), modify("price", "INT")];
    expect(queueRetype(queue, "price", stored, panel("decimal(12,4)"))).toEqual([drop("age")]);
  });

  it("lists the queued retypes that may change their column's values", () => {
    const stored = new Map([["price", "decimal(12,4)"], ["at", "datetime(3)"], ["note", "text"], ["n", "int(11)"]]);
    const queue = [modify("price", "DECIMAL(10,2)"), modify("at", "datetime(6)"), modify("note", "VARCHAR(10)"), modify("n", "BIGINT"), drop("x")];
    expect(valueChangingRetypes("mariadb", queue, (name) => stored.get(name) ?? "")).toEqual([queue[0], queue[2]]);
    expect(valueChangingRetypes(undefined, queue, (name) => stored.get(name) ?? "")).toEqual([]);
  });
});

describe("runColumnChanges", () => {
  it("sends in queue order with null for an empty default and one space as a space", async () => {
    const { client, calls } = fakeClient();
    const queue = [add("a"), add("b", " "), drop("c"), rename("d", "e"), modify("f", "BIGINT", "")];
    const outcome = await runColumnChanges(client, table, queue, NOTHING_CARRIED);
    expect(calls).toEqual([
      ["add_column", "a", "INT", true, null],
      ["add_column", "b", "INT", true, " "],
      ["drop_column", "c"],
      ["rename_column", "d", "e"],
      ["modify_column", "f", "BIGINT", false, null],
    ]);
    expect(outcome.error).toBeNull();
    expect(outcome.carriedOut).toEqual(queue);
  });

  it("names a column by its new name once its rename has run", async () => {
    const { client, calls } = fakeClient();
    await runColumnChanges(client, table, [modify("age"), rename("age", "years"), modify("age", "INT"), drop("age")], NOTHING_CARRIED);
    expect(calls).toEqual([
      ["modify_column", "age", "TEXT", false, null],
      ["rename_column", "age", "years"],
      ["modify_column", "years", "INT", false, null],
      ["drop_column", "years"],
    ]);
  });

  it("the first refusal stops the run; a retry sends only what is left, under the carried names", async () => {
    const first = fakeClient({ 3: 'Invalid input: data_type "DATETIME" is not in the allowlist for this driver' });
    const queue = [add("a"), rename("age", "years"), modify("age", "DATETIME"), drop("b")];
    const outcome = await runColumnChanges(first.client, table, queue, NOTHING_CARRIED);
    expect(first.calls).toHaveLength(3);
    expect(outcome.error).toBe('Invalid input: data_type "DATETIME" is not in the allowlist for this driver');
    expect(outcome.carriedOut).toEqual([add("a"), rename("age", "years")]);

    const left = withoutCarriedOut(queue, outcome.carriedOut);
    expect(left).toEqual([modify("age", "DATETIME"), drop("b")]);
    const retry = fakeClient();
    const second = await runColumnChanges(retry.client, table, left, outcome.carried);
    expect(retry.calls).toEqual([
      ["modify_column", "years", "DATETIME", false, null],
      ["drop_column", "b"],
    ]);
    expect(second.carried.dropped).toEqual(new Set(["b"]));
    expect(second.carried.names).toEqual(new Map([["age", "years"]]));
  });

  it("an Error's message is the banner text", async () => {
    const client: ColumnCommandClient = { ...fakeClient().client, dropColumn: () => Promise.reject(new Error("gone")) };
    expect((await runColumnChanges(client, table, [drop("x")], NOTHING_CARRIED)).error).toBe("gone");
  });

  it("what is left keeps changes queued during the run, even an equal one", async () => {
    const sent = drop("x");
    const queuedLater = drop("x");
    expect(withoutCarriedOut([sent, queuedLater], [sent])).toEqual([queuedLater]);
    expect(withoutCarriedOut([sent, queuedLater], [sent])[0]).toBe(queuedLater);
  });
});

describe("treeHasColumns", () => {
  const schemas = (tableNode: object): Schemas =>
    new Map([["c1", { isLoading: false, nodes: [{ type: "database", name: "main", children: [{ type: "table", name: "people", ...tableNode }] }] }]]) as Schemas;
  it.each([
    ["loaded columns", { children: [] }, true],
    ["never loaded", {}, false],
  ])("%s", (_, node, expected) => expect(treeHasColumns(schemas(node), table)).toBe(expected));
  it("another connection or an unknown table", () => {
    expect(treeHasColumns(schemas({ children: [] }), { ...table, connectionId: "c2" })).toBe(false);
    expect(treeHasColumns(schemas({ children: [] }), { ...table, table: "other" })).toBe(false);
  });
});
