// The saved list's groups under a search, and the rename rule.
import { describe, expect, it } from "vitest";
import type { SavedQuery } from "../../stores/savedQueryStore";
import { renamedTo, savedQueryListing } from "./savedQueryGroups";

const query = (id: string, connectionId: string, name: string, text = "SELECT 1"): SavedQuery => ({
  name,
  query: text,
  connectionId,
  driver: "postgres",
  id,
  createdAt: 1,
  updatedAt: 1,
});

// Newest first, as the store keeps them.
const saved = [
  query("q4", "pg", "Monthly totals", "SELECT sum(total) FROM orders"),
  query("q3", "lite", "Customers"),
  query("q2", "pg", "Open invoices", "SELECT * FROM invoices WHERE paid = false"),
  query("q1", "lite", "Old report"),
];

const shape = (search: string, list = saved) => {
  const listing = savedQueryListing(list, search);
  return listing.state === "groups" ? listing.groups.map((group) => [group.connectionId, group.queries.map((q) => q.id)]) : listing.state;
};

describe("saved-query listing", () => {
  it.each([
    { name: "groups in the order of their newest query, queries newest first", search: "", expected: [["pg", ["q4", "q2"]], ["lite", ["q3", "q1"]]] },
    { name: "a search on the name, ignoring case", search: "CUSTOM", expected: [["lite", ["q3"]]] },
    { name: "a search on the query text", search: "invoices", expected: [["pg", ["q2"]]] },
    { name: "a group led by its first kept query", search: "o", expected: [["pg", ["q4", "q2"]], ["lite", ["q3", "q1"]]] },
    { name: "the kept queries' group order follows the kept list", search: "report", expected: [["lite", ["q1"]]] },
    { name: "a search matching nothing", search: "nothing like it", expected: "no-results" },
  ])("$name", ({ search, expected }) => {
    expect(shape(search)).toEqual(expected);
  });

  it("with no saved query at all, says so whatever the search", () => {
    expect(shape("", [])).toBe("none");
    expect(shape("x", [])).toBe("none");
  });

  it("a new query put first moves its group to the top", () => {
    expect(shape("", [query("q5", "lite", "New"), ...saved])).toEqual([
      ["lite", ["q5", "q3", "q1"]],
      ["pg", ["q4", "q2"]],
    ]);
  });
});

describe("rename input", () => {
  it.each([
    { typed: "Weekly totals", expected: "Weekly totals" },
    { typed: "  Weekly totals  ", expected: "Weekly totals" },
    { typed: "Monthly totals", expected: null },
    { typed: " Monthly totals ", expected: null },
    { typed: "", expected: null },
    { typed: "   ", expected: null },
  ])("'$typed' gives $expected", ({ typed, expected }) => {
    expect(renamedTo("Monthly totals", typed)).toBe(expected);
  });
});
