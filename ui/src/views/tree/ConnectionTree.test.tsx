// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ConnectionSchema, SchemaNode } from "../../stores/schemaStore";
import { mount, type Mounted } from "../../test/domTestKit";

const getTableDdl = vi.fn();
vi.mock("../../lib/bridge/commands", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../lib/bridge/commands")>()),
  getTableDdl: (...args: unknown[]) => getTableDdl(...args),
}));

const { useSchemaStore } = await import("../../stores/schemaStore");
const { useTabStore } = await import("../../stores/tabStore");
const { ConnectionTree } = await import("./ConnectionTree");

const column: SchemaNode = {
  type: "column",
  name: "id",
  database: "main",
  table: "users",
  columnInfo: { name: "id", dataType: "INTEGER", isNullable: false, isPrimaryKey: true },
};
const users: SchemaNode = {
  type: "table",
  name: "users",
  database: "main",
  isExpanded: false,
  tableInfo: { name: "users", tableType: "table", rowCount: 0 },
};
const orders: SchemaNode = {
  type: "table",
  name: "orders",
  database: "main",
  isExpanded: false,
  children: [],
  tableInfo: { name: "orders", tableType: "table", rowCount: null },
};
const main: SchemaNode = { type: "database", name: "main", isExpanded: true, children: [users, orders] };
const other: SchemaNode = { type: "database", name: "other", isExpanded: false };

let view: Mounted;
let container: HTMLDivElement;
const actions = {
  loadTables: vi.fn(async () => {}),
  loadColumns: vi.fn(async () => {}),
  toggleNode: vi.fn(),
  expandAllTables: vi.fn(),
  collapseAllTables: vi.fn(),
};
const openTableTab = vi.fn(async () => {});

function show(entry: ConnectionSchema, search = "") {
  useSchemaStore.setState({ schemas: new Map([["c1", entry]]), ...actions });
  view.show(<ConnectionTree connectionId="c1" driver="sqlite" search={search} />);
}
const texts = (selector: string) => [...container.querySelectorAll(selector)].map((element) => element.textContent);
const row = (kind: string, name: string) =>
  [...container.querySelectorAll<HTMLElement>(`[data-node="${kind}"]`)].find((element) => element.textContent?.startsWith(name))!;
const click = (element: Element) => act(() => element.dispatchEvent(new MouseEvent("click", { bubbles: true })));
const rightClick = (element: Element) =>
  act(() => element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 10, clientY: 10 })));
const menuEntry = (label: string) =>
  [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((element) => element.textContent === label)!;

beforeEach(() => {
  view = mount();
  container = view.container;
  for (const action of Object.values(actions)) action.mockClear();
  openTableTab.mockClear();
  getTableDdl.mockReset();
  useTabStore.setState({ tabs: [], activeTabId: null, openTableTab });
});
afterEach(() => {
  view.unmount();
  vi.restoreAllMocks();
});

describe("the tree's keys", () => {
  const press = (key: string) => act(() => document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
  const focused = () => document.activeElement?.textContent;
  const tabStops = () => [...container.querySelectorAll('[role="treeitem"]')].filter((item) => item.getAttribute("tabindex") === "0").map((item) => item.textContent);

  it("one row takes part in the Tab order; the arrows move it, Left and Right fold, Enter opens a table", () => {
    show({ nodes: [main, other], isLoading: false });
    expect(tabStops()).toEqual(["main"]);
    expect(container.querySelectorAll('button[aria-label="Expand"][tabindex="-1"]')).toHaveLength(2);
    act(() => row("database", "main").focus());
    press("ArrowDown");
    expect(focused()).toBe("users0");
    expect(tabStops()).toEqual(["users0"]);
    press("ArrowRight");
    expect(actions.loadColumns).toHaveBeenCalledWith("c1", "main", "users", { expand: true });
    press("ArrowDown");
    press("ArrowDown");
    expect(focused()).toBe("other");
    press("ArrowDown");
    expect(focused()).toBe("other");
    press("ArrowUp");
    expect(focused()).toBe("orders");
    press("Enter");
    expect(openTableTab).toHaveBeenCalledExactlyOnceWith("c1", "main", "orders");
    press("ArrowLeft");
    expect(focused()).toBe("main");
    press("ArrowLeft");
    expect(actions.toggleNode).toHaveBeenCalledExactlyOnceWith("c1", ["main"]);
  });
});

describe("ConnectionTree", () => {
  it.each([
    { state: "loading", entry: { nodes: [main], isLoading: true }, text: "" },
    { state: "empty", entry: { nodes: [], isLoading: false }, text: "No databases found" },
    {
      state: "failed",
      entry: { nodes: [], isLoading: false, error: "Connection not found: c1" },
      text: "No databases foundConnection not found: c1",
    },
  ])("while $state shows '$text' and no rows", ({ entry, text }) => {
    show(entry);
    expect(container.querySelectorAll("[data-node]")).toHaveLength(0);
    expect(container.textContent).toBe(text);
  });

  it("shows the rows with the row count, 0 included, and no figure for null", () => {
    show({ nodes: [main, other], isLoading: false });
    expect(texts("[data-node]")).toEqual(["main", "users0", "orders", "other"]);
  });

  it("shows the error text of a failed load beneath its node", () => {
    const failedTable = { ...users, error: "Database error: no such table: users" };
    show({ nodes: [{ ...main, children: [failedTable], error: "Database error: locked" }], isLoading: false });
    expect(texts('[role="alert"]')).toEqual(["Database error: locked", "Database error: no such table: users"]);
  });

  it.each([
    { name: "a collapsed database never loaded", node: other, call: "loadTables", args: ["c1", "other"] },
    { name: "an expanded database", node: main, call: "toggleNode", args: ["c1", ["main"]] },
    {
      name: "a collapsed database loaded empty",
      node: { ...other, children: [] as SchemaNode[] },
      call: "toggleNode",
      args: ["c1", ["other"]],
    },
  ] as const)("a click on $name calls $call", ({ node, call, args }) => {
    show({ nodes: [node], isLoading: false });
    click(row("database", node.name));
    expect(actions[call]).toHaveBeenCalledWith(...args);
    expect(actions.loadTables.mock.calls.length + actions.toggleNode.mock.calls.length).toBe(1);
  });

  it.each([
    { name: "columns never loaded", table: "users", call: "loadColumns", args: ["c1", "main", "users", { expand: true }] },
    { name: "columns loaded (empty)", table: "orders", call: "toggleNode", args: ["c1", ["main", "orders"]] },
  ] as const)("the expander of a table with $name calls $call and opens no tab", ({ table, call, args }) => {
    show({ nodes: [main], isLoading: false });
    click(row("table", table).querySelector("button")!);
    expect(actions[call]).toHaveBeenCalledWith(...args);
    expect(openTableTab).not.toHaveBeenCalled();
  });

  it("a click on a table row opens its table tab", () => {
    show({ nodes: [main], isLoading: false });
    click(row("table", "orders"));
    expect(openTableTab).toHaveBeenCalledWith("c1", "main", "orders");
  });

  it("a search shows matching columns of collapsed tables, highlighted", () => {
    show({ nodes: [{ ...main, isExpanded: false, children: [{ ...users, children: [column] }, orders] }], isLoading: false }, "ID");
    expect(texts("[data-node]")).toEqual(["main", "users0", "idINTEGER"]);
    expect(row("column", "id").querySelector("span")!.className).toContain("text-[var(--t-accent)]");
  });

  it("a right click on a table opens only the table's menu, at the pointer", () => {
    show({ nodes: [main], isLoading: false });
    rightClick(row("table", "users"));
    expect(document.querySelectorAll('[role="menu"]')).toHaveLength(1);
    expect(document.querySelectorAll('[role="menuitem"]')).toHaveLength(10);
    expect(menuEntry("Open table")).toBeDefined();
    act(() => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    expect(document.querySelectorAll('[role="menu"]')).toHaveLength(0);
  });

  it("'Create table script' opens a tab holding the DDL", async () => {
    getTableDdl.mockResolvedValue("CREATE TABLE users (id INTEGER)");
    show({ nodes: [main], isLoading: false });
    rightClick(row("table", "users"));
    await act(async () => click(menuEntry("Create table script")));
    const { tabs, activeTabId } = useTabStore.getState();
    expect(getTableDdl).toHaveBeenCalledWith("c1", "main", "users");
    expect(tabs.map((tab) => [tab.title, tab.database, tab.query])).toEqual([["CREATE users", "main", "CREATE TABLE users (id INTEGER)"]]);
    expect(activeTabId).toBe(tabs[0].id);
  });

  it("a refused 'Create table script' opens no tab and shows the refusal", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    getTableDdl.mockRejectedValue("Invalid input: DDL is not supported for this driver");
    show({ nodes: [main], isLoading: false });
    rightClick(row("table", "users"));
    await act(async () => click(menuEntry("Create table script")));
    expect(useTabStore.getState().tabs).toEqual([]);
    expect(texts('[role="alert"]')).toEqual(["Invalid input: DDL is not supported for this driver"]);
  });

  it("'New query' on a table opens a tab titled with the table, holding its query", () => {
    show({ nodes: [main], isLoading: false });
    rightClick(row("table", "users"));
    click(menuEntry("New query"));
    const [tab] = useTabStore.getState().tabs;
    expect([tab.title, tab.database, tab.query]).toEqual(["users", "main", 'SELECT * FROM "users" LIMIT 100']);
  });

  it("'New query' on a database opens an empty tab titled Query in that database", () => {
    show({ nodes: [main], isLoading: false });
    rightClick(row("database", "main"));
    click(menuEntry("New query"));
    const [tab] = useTabStore.getState().tabs;
    expect([tab.title, tab.database, tab.query]).toEqual(["Query", "main", ""]);
  });
});
