// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SavedConnection } from "../../stores/connectionStore";
import { mount, type Mounted } from "../../test/domTestKit";

const { useConnectionStore } = await import("../../stores/connectionStore");
const { useSchemaStore } = await import("../../stores/schemaStore");
const { OpenConnections } = await import("./OpenConnections");

const record = (id: string, name: string, driver: SavedConnection["driver"] = "sqlite"): SavedConnection => ({
  id,
  name,
  driver,
  host: "",
  port: 0,
  username: "",
  password: "",
});

let view: Mounted;
let container: HTMLDivElement;
const setFocused = vi.fn();
const onToggleHidden = vi.fn();

function show(hidden: string[] = []) {
  view.show(<OpenConnections hidden={new Set(hidden)} onToggleHidden={onToggleHidden} search="" onSearch={() => {}} />);
}
const headers = () => [...container.querySelectorAll<HTMLElement>("[data-connection-header]")];
const trees = () => [...container.querySelectorAll("[data-tree-connection]")].map((tree) => tree.getAttribute("data-tree-connection"));

beforeEach(() => {
  view = mount();
  container = view.container;
  setFocused.mockClear();
  onToggleHidden.mockClear();
  useSchemaStore.setState({ schemas: new Map() });
  useConnectionStore.setState({
    activeIds: ["a", "b", "a", "gone"],
    activeConfigs: { a: record("a", "Alpha"), b: record("b", "Beta", "mongodb") },
    focusedId: "a",
    setFocused,
  });
});
afterEach(() => {
  view.unmount();
});

describe("open connections", () => {
  it("lists each open id once, in order, skipping ids without a record", () => {
    show();
    expect(headers().map((header) => header.textContent)).toEqual(["Alpha", "Beta"]);
    expect(trees()).toEqual(["a", "b"]);
  });

  it("leaves out the trees of hidden connections, keeping their headers", () => {
    show(["b"]);
    expect(headers().map((header) => header.getAttribute("aria-expanded"))).toEqual(["true", "false"]);
    expect(trees()).toEqual(["a"]);
  });

  it.each([
    { name: "the focused connection", id: "a", focuses: false },
    { name: "an unfocused connection", id: "b", focuses: true },
  ])("a click on the header of $name folds it and focuses it: $focuses", ({ id, focuses }) => {
    show();
    const header = headers().find((element) => element.getAttribute("data-connection-header") === id)!;
    act(() => header.click());
    expect(onToggleHidden).toHaveBeenCalledWith(id);
    expect(setFocused.mock.calls).toEqual(focuses ? [[id]] : []);
  });
});
