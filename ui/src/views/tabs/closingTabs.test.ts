// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useTabStore } from "../../stores/tabStore";
import { closeTabs, discardQuestion, mayCloseConnection, mayEndProgram, type CloseAction } from "./closingTabs";

const state = () => useTabStore.getState();
const titles = () => state().tabs.map((tab) => tab.title);

// Four query tabs; the second holds one edit and one insert row, the fourth
// (of another connection) one edit.
beforeEach(() => {
  useTabStore.setState({ tabs: [], activeTabId: null });
  for (const [title, connection] of [["a", "c1"], ["b", "c1"], ["c", "c1"], ["d", "c2"]]) state().addTab(connection, title);
  const [, second, , fourth] = state().tabs;
  state().setTabPendingEdits(second.id, { k: "x" });
  state().setTabPendingInserts(second.id, [{ name: "" }]);
  state().setTabPendingEdits(fourth.id, { k: "y" });
});

const idOf = (title: string) => state().tabs.find((tab) => tab.title === title)!.id;

describe("closing tabs with pending changes", () => {
  it.each<[CloseAction, string, string | null, string[]]>([
    ["close", "a", null, ["b", "c", "d"]],
    ["close", "b", "Discard 2 pending changes?", ["a", "c", "d"]],
    ["others", "c", "Discard 3 pending changes?", ["c"]],
    ["right", "c", "Discard 1 pending change?", ["a", "b", "c"]],
    ["left", "c", "Discard 2 pending changes?", ["c", "d"]],
    ["left", "b", null, ["b", "c", "d"]],
    ["all", "a", "Discard 3 pending changes?", []],
  ])("%s on %s asks %s, and closes when agreed", (action, title, question, left) => {
    const ask = vi.fn(() => true);
    closeTabs(action, idOf(title), ask);
    expect(ask.mock.calls).toEqual(question === null ? [] : [[question]]);
    expect(titles()).toEqual(left);
  });

  it.each<CloseAction>(["close", "others", "all"])("%s declined keeps every tab and its changes", (action) => {
    closeTabs(action, idOf("b"), () => false);
    expect(titles()).toEqual(["a", "b", "c", "d"]);
    expect(state().tabs[1].pendingInserts).toHaveLength(1);
  });
});

describe("closing a connection with pending changes", () => {
  it("asks for its own tabs only and empties their lists when agreed", () => {
    const ask = vi.fn(() => true);
    expect(mayCloseConnection("c1", ask)).toBe(true);
    expect(ask).toHaveBeenCalledWith(discardQuestion(2));
    expect(state().tabs.map((tab) => [Object.keys(tab.pendingEdits ?? {}).length, tab.pendingInserts?.length ?? 0])).toEqual([
      [0, 0],
      [0, 0],
      [0, 0],
      [1, 0],
    ]);
  });

  it("declined keeps the connection and the changes", () => {
    expect(mayCloseConnection("c2", () => false)).toBe(false);
    expect(state().tabs[3].pendingEdits).toEqual({ k: "y" });
  });

  it("asks nothing when nothing is pending", () => {
    const ask = vi.fn(() => false);
    expect(mayCloseConnection("c9", ask)).toBe(true);
    expect(ask).not.toHaveBeenCalled();
  });
});

describe("ending the program with pending changes", () => {
  it("asks for every tab's changes, whatever its connection, and empties nothing", () => {
    const ask = vi.fn(() => false);
    expect(mayEndProgram(ask)).toBe(false);
    expect(ask.mock.calls).toEqual([[discardQuestion(3)]]);
    expect(state().tabs[1].pendingInserts).toHaveLength(1);
    expect(mayEndProgram(() => true)).toBe(true);
  });

  it("asks nothing when nothing is pending", () => {
    closeTabs("all", idOf("a"), () => true);
    const ask = vi.fn(() => false);
    expect(mayEndProgram(ask)).toBe(true);
    expect(ask).not.toHaveBeenCalled();
  });
});
