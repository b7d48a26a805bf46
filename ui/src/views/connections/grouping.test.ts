// The connection list's groups and the rows its first frame draws.
import { describe, expect, it } from "vitest";
import type { SavedConnection } from "../../stores/connectionStore";
import { firstRows, groupConnections } from "./grouping";

const rec = (id: string, group?: string): SavedConnection => ({
  id,
  name: id,
  driver: "mysql",
  host: "localhost",
  port: 3306,
  username: "root",
  password: "",
  ...(group === undefined ? {} : { group }),
});

const shape = (saved: SavedConnection[]) => {
  const { ungrouped, groups } = groupConnections(saved);
  return { ungrouped: ungrouped.map((r) => r.id), groups: groups.map((g) => [g.name, g.records.map((r) => r.id)]) };
};

describe("groupConnections", () => {
  it.each([
    { label: "no records", saved: [], ungrouped: [], groups: [] },
    { label: "ungrouped first, in saved order", saved: [rec("a", "G"), rec("b"), rec("c", "G"), rec("d")], ungrouped: ["b", "d"], groups: [["G", ["a", "c"]]] },
    { label: "names differing in blanks share a group", saved: [rec("a", " Prod"), rec("b", "Prod  ")], ungrouped: [], groups: [["Prod", ["a", "b"]]] },
    { label: "a group of blanks or empty is ungrouped", saved: [rec("a", "   "), rec("b", "")], ungrouped: ["a", "b"], groups: [] },
    { label: "groups by first occurrence, digits too", saved: [rec("a", "20"), rec("b", "3"), rec("c", "B"), rec("d", "20")], ungrouped: [], groups: [["20", ["a", "d"]], ["3", ["b"]], ["B", ["c"]]] },
  ])("$label", ({ saved, ungrouped, groups }) => {
    expect(shape(saved)).toEqual({ ungrouped, groups });
  });
});

describe("firstRows", () => {
  const saved = [rec("a", "G"), rec("b"), rec("c", "G"), rec("d", "H"), rec("e")];
  const ids = (limit: number) => {
    const { ungrouped, groups } = firstRows(groupConnections(saved), limit);
    return { ungrouped: ungrouped.map((r) => r.id), groups: groups.map((g) => [g.name, g.records.map((r) => r.id)]) };
  };
  it.each([
    { limit: 0, ungrouped: [], groups: [] },
    { limit: 1, ungrouped: ["b"], groups: [] },
    { limit: 2, ungrouped: ["b", "e"], groups: [] },
    { limit: 3, ungrouped: ["b", "e"], groups: [["G", ["a"]]] },
    { limit: 5, ungrouped: ["b", "e"], groups: [["G", ["a", "c"]], ["H", ["d"]]] },
    { limit: 9, ungrouped: ["b", "e"], groups: [["G", ["a", "c"]], ["H", ["d"]]] },
  ])("keeps the first $limit rows in the list's order", ({ limit, ungrouped, groups }) => {
    expect(ids(limit)).toEqual({ ungrouped, groups });
  });
});
