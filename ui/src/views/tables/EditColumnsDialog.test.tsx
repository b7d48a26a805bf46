// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ColumnInfo } from "../../lib/bridge/types";
import { useSchemaStore } from "../../stores/schemaStore";
import { buttonByText, click, field, render, type, type Rendered } from "../../test/domTestKit";
import { EditColumnsDialog } from "./EditColumnsDialog";

const sent: unknown[][] = [];
let refusals: Record<number, string> = {};
// While set, the first command waits for it.
let gate: Promise<void> | null = null;
const answer = async (call: unknown[]) => {
  sent.push(call);
  const text = refusals[sent.length];
  if (sent.length === 1 && gate) await gate;
  if (text !== undefined) throw text;
  return null;
};
vi.mock("../../lib/bridge/commands", () => ({
  addColumn: (...args: unknown[]) => answer(["add_column", ...args]),
  dropColumn: (...args: unknown[]) => answer(["drop_column", ...args]),
  renameColumn: (...args: unknown[]) => answer(["rename_column", ...args]),
  modifyColumn: (...args: unknown[]) => answer(["modify_column", ...args]),
  listColumns: vi.fn(() => Promise.resolve([])),
  getTableDdl: () => Promise.resolve(PRICES_DDL),
}));

const PRICES_DDL = [
  "CREATE TABLE `prices` (",
  "  `id` int(11) NOT NULL,",
  "  `amount` decimal(12,4) NOT NULL COMMENT 'net',",
  "  `at` datetime(3) DEFAULT NULL,",
  "  PRIMARY KEY (`id`)",
  ")",
].join("\n");

const columns: ColumnInfo[] = [
  { name: "id", dataType: "integer", isNullable: false, isPrimaryKey: true },
  { name: "email", dataType: "varchar", isNullable: true, isPrimaryKey: false },
  { name: "age", dataType: "int", isNullable: false, isPrimaryKey: false },
];

let view: Rendered | null = null;
const onClose = vi.fn();
const onChanged = vi.fn();
const show = async () => {
  view = await render(<EditColumnsDialog connectionId="c1" database="shop" table="people" columns={columns} onClose={onClose} onChanged={onChanged} />);
};
const line = (name: string) => document.querySelector(`[data-column-line="${name}"]`)!;
const inLine = (name: string, title: string) => line(name).querySelector<HTMLButtonElement>(`button[title="${title}"]`);
const footer = () => document.querySelector("[data-pending-count]")?.textContent;
const banner = () => document.querySelector('[role="alert"]')?.textContent ?? null;
const press = async (element: Element | null, key: string) =>
  act(async () => void element?.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));
const settle = () => act(async () => await new Promise((resolve) => setTimeout(resolve, 0)));

beforeEach(() => {
  vi.clearAllMocks();
  sent.length = 0;
  refusals = {};
  gate = null;
});
afterEach(() => {
  view?.unmount();
  view = null;
});

describe("EditColumnsDialog", () => {
  it("shows the table, PK without buttons, NULL on nullable columns, and No changes", async () => {
    await show();
    expect(document.body.textContent).toContain("Edit Columns");
    expect(document.body.textContent).toContain("shop.people");
    expect(line("id").textContent).toContain("PK");
    expect(line("id").querySelectorAll("button")).toHaveLength(0);
    expect(line("email").textContent).toContain("NULL");
    expect(line("age").textContent).not.toContain("NULL");
    expect(footer()).toBe("No changes");
    expect(buttonByText("Apply Changes")?.disabled).toBe(true);
  });

  it("add, drop and rename go in queue order, then the tab reloads and the dialog closes", async () => {
    await show();
    await click(buttonByText("Add Column"));
    expect(buttonByText("Add Column")?.disabled).toBe(true);
    await type(field("new-column-name"), " note ");
    await type(field("new-column-default"), " ");
    await press(field("new-column-name"), "Enter");
    expect(document.querySelector('[data-queued-add="note"]')?.textContent).toContain("+ note");
    expect(field("new-column-name")).toBeNull();

    await click(inLine("age", "Drop column"));
    expect(line("age").querySelector("s")?.textContent).toBe("age");
    await click(inLine("email", "Rename"));
    expect(field("rename-column")?.value).toBe("email");
    await type(field("rename-column"), "mail");
    await press(field("rename-column"), "Enter");
    expect(line("email").textContent).toContain("email → mail");
    expect(footer()).toBe("3 pending changes");

    await click(buttonByText("Apply Changes"));
    await settle();
    expect(sent).toEqual([
      ["add_column", "c1", "shop", "people", "note", "VARCHAR(255)", true, " "],
      ["drop_column", "c1", "shop", "people", "age"],
      ["rename_column", "c1", "shop", "people", "email", "mail"],
    ]);
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("Modify type on varchar shows it as reported and its custom entry; Apply Change queues the typed type", async () => {
    await show();
    await click(inLine("email", "Modify type"));
    const select = document.querySelector<HTMLSelectElement>('[name="retype-type"]')!;
    expect(field("retype-custom")?.value).toBe("varchar");
    expect(select.selectedOptions[0].textContent).toBe("varchar (custom)");
    expect(select.options).toHaveLength(14);
    await type(select, "TEXT");
    expect(field("retype-custom")?.value).toBe("TEXT");
    expect(document.querySelector('[name="retype-type"]')?.querySelectorAll("option")).toHaveLength(13);
    await click(buttonByText("Apply Change"));
    expect(document.querySelector("[data-retype-panel]")).toBeNull();
    expect(footer()).toBe("1 pending change");
  });

  describe("on the full type the server states", () => {
    const priceColumns: ColumnInfo[] = [
      { name: "id", dataType: "int", isNullable: false, isPrimaryKey: true },
      { name: "amount", dataType: "decimal", isNullable: false, isPrimaryKey: false },
      { name: "at", dataType: "datetime", isNullable: true, isPrimaryKey: false },
    ];
    const showPrices = async () => {
      view = await render(
        <EditColumnsDialog connectionId="c1" driver="mariadb" database="shop" table="prices" columns={priceColumns} onClose={onClose} onChanged={onChanged} />,
      );
      await settle();
    };
    const question = () => document.querySelector('[role="dialog"][aria-label="Narrow column type"]');

    it("opens Modify type on it, and applying it untouched queues nothing", async () => {
      await showPrices();
      await click(inLine("amount", "Modify type"));
      expect(field("retype-custom")?.value).toBe("decimal(12,4)");
      await click(buttonByText("Apply Change"));
      await click(inLine("at", "Modify type"));
      expect(field("retype-custom")?.value).toBe("datetime(3)");
      await click(buttonByText("Apply Change"));
      expect(footer()).toBe("No changes");
    });

    it("shows a narrowing retype's statement first: Cancel sends nothing, Apply Changes sends it", async () => {
      await showPrices();
      await click(inLine("amount", "Modify type"));
      await type(field("retype-type"), "DECIMAL(10,2)");
      await click(buttonByText("Apply Change"));
      await click(buttonByText("Apply Changes"));
      expect(question()?.querySelector('[data-testid="statement"]')?.textContent).toBe(
        "ALTER TABLE `shop`.`prices` MODIFY COLUMN `amount` DECIMAL(10,2) NOT NULL COMMENT 'net'",
      );
      expect(document.activeElement?.textContent).toBe("Cancel");
      await click(document.activeElement);
      expect(question()).toBeNull();
      expect(sent).toEqual([]);
      expect(footer()).toBe("1 pending change");

      await click(buttonByText("Apply Changes"));
      await click([...question()!.querySelectorAll("button")].find((button) => button.textContent === "Apply Changes"));
      await settle();
      expect(sent).toEqual([["modify_column", "c1", "shop", "prices", "amount", "DECIMAL(10,2)", false, null]]);
    });
  });

  it("Modify type says the column keeps what is not changed here", async () => {
    await show();
    await click(inLine("email", "Modify type"));
    expect(document.querySelector("[data-retype-note]")?.textContent).toContain("keeps its default, auto-increment, comment, collation");
    expect(field("retype-default")?.placeholder).toBe("unchanged");
    await click(buttonByText("Add Column"));
    expect(field("new-column-default")?.placeholder).toBe("none");
  });

  it("a refusal stops the run and shows its text; what ran leaves the queue, and the retry carries the new name", async () => {
    refusals = { 2: "Invalid input: SQLite does not support modifying existing column types. Recreate the table to change a column definition." };
    await show();
    await click(inLine("age", "Rename"));
    await type(field("rename-column"), "years");
    await click(inLine("age", "Confirm"));
    await click(inLine("age", "Modify type"));
    await type(field("retype-custom"), "BIGINT");
    await click(buttonByText("Apply Change"));
    await click(inLine("email", "Drop column"));
    await click(buttonByText("Apply Changes"));
    await settle();
    expect(sent.map((call) => call[0])).toEqual(["rename_column", "modify_column"]);
    expect(banner()).toContain("SQLite does not support modifying existing column types");
    expect(footer()).toBe("2 pending changes");
    expect(onClose).not.toHaveBeenCalled();
    expect(onChanged).not.toHaveBeenCalled();
    expect(line("age").querySelector("[data-column-name]")?.textContent).toBe("years");

    sent.length = 0;
    refusals = {};
    await click(buttonByText("Apply Changes"));
    await settle();
    expect(sent).toEqual([
      ["modify_column", "c1", "shop", "people", "years", "BIGINT", false, null],
      ["drop_column", "c1", "shop", "people", "email"],
    ]);
    expect(onChanged).toHaveBeenCalledTimes(1);
    // Both runs, named from the columns the dialog opened with: the tab's
    // pending changes follow them.
    expect(onChanged).toHaveBeenCalledWith({ names: new Map([["age", "years"]]), dropped: new Set(["email"]) });
  });

  it("closing after a partial run reloads the tab and the tree's loaded columns", async () => {
    const loadColumns = vi.spyOn(useSchemaStore.getState(), "loadColumns").mockResolvedValue();
    useSchemaStore.setState({
      schemas: new Map([["c1", { isLoading: false, nodes: [{ type: "database", name: "shop", children: [{ type: "table", name: "people", children: [] }] }] }]]),
    });
    refusals = { 2: "Database error: no" };
    await show();
    await click(inLine("age", "Drop column"));
    await click(inLine("email", "Drop column"));
    await click(buttonByText("Apply Changes"));
    await settle();
    expect(loadColumns).toHaveBeenCalledWith("c1", "shop", "people");
    expect(document.querySelector('[data-column-line="age"]')).toBeNull();
    expect(onChanged).not.toHaveBeenCalled();
    await click(buttonByText("Cancel"));
    expect(onChanged).toHaveBeenCalledTimes(1);
    expect(onChanged).toHaveBeenCalledWith({ names: new Map(), dropped: new Set(["age"]) });
    expect(onClose).toHaveBeenCalledTimes(1);
    loadColumns.mockRestore();
    useSchemaStore.setState({ schemas: new Map() });
  });

  it("closed while a run is under way, the rest is still sent and the tab reloads once", async () => {
    let open!: () => void;
    gate = new Promise((resolve) => (open = resolve));
    await show();
    await click(inLine("age", "Drop column"));
    await click(inLine("email", "Drop column"));
    await click(buttonByText("Apply Changes"));
    expect(buttonByText("Applying…")?.disabled).toBe(true);
    await click(buttonByText("Cancel"));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onChanged).not.toHaveBeenCalled();
    await act(async () => open());
    await settle();
    expect(sent.map((call) => call[4])).toEqual(["age", "email"]);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("Cancel on the form keeps the typed name; Escape in the rename box cancels it", async () => {
    await show();
    await click(buttonByText("Add Column"));
    await type(field("new-column-name"), "draft");
    await press(field("new-column-name"), "Escape");
    expect(field("new-column-name")).toBeNull();
    await click(buttonByText("Add Column"));
    expect(field("new-column-name")?.value).toBe("draft");
    await click(inLine("email", "Rename"));
    await type(field("rename-column"), "other");
    await press(field("rename-column"), "Escape");
    expect(field("rename-column")).toBeNull();
    expect(footer()).toBe("No changes");
  });
});
