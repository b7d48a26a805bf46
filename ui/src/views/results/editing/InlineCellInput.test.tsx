// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { render, type, type Rendered } from "../../../test/domTestKit";
import { InlineCellInput } from "./InlineCellInput";

let view: Rendered | null = null;

afterEach(() => {
  view?.unmount();
  view = null;
});

describe("InlineCellInput", () => {
  const onCellSave = vi.fn();
  const onCancel = vi.fn();
  const onTab = vi.fn();
  const input = () => document.querySelector("input")!;
  // Which callback the way of leaving calls, and with what.
  type Outcome = ["save", string] | ["cancel"] | ["tab", string, boolean];
  const cases: [string, () => Promise<void>, Outcome][] = [
    ["Enter hands the text over", async () => key2({ key: "Enter" }), ["save", "typed"]],
    ["Escape drops it", async () => key2({ key: "Escape" }), ["cancel"]],
    ["leaving the field hands it over", async () => act(async () => input().blur()), ["save", "typed"]],
    ["Tab hands it over to move on", async () => key2({ key: "Tab" }), ["tab", "typed", false]],
    ["Shift+Tab hands it over to move back", async () => key2({ key: "Tab", shiftKey: true }), ["tab", "typed", true]],
  ];
  const key2 = async (init: KeyboardEventInit) => {
    await act(async () => {
      input().dispatchEvent(new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init }));
    });
  };
  it.each(cases)("%s", async (_, finish, outcome) => {
    for (const callback of [onCellSave, onCancel, onTab]) callback.mockClear();
    const outer = vi.fn();
    window.addEventListener("keydown", outer);
    view = await render(<InlineCellInput initialValue="old" onSave={onCellSave} onCancel={onCancel} onTab={onTab} />);
    expect(document.activeElement).toBe(input());
    await type(input(), "typed");
    await finish();
    // The field going away after a Tab blurs it: nothing is handed over twice.
    await act(async () => input().blur());
    window.removeEventListener("keydown", outer);
    const [how, ...args] = outcome;
    const called = { save: onCellSave, cancel: onCancel, tab: onTab }[how];
    expect(called).toHaveBeenCalledExactlyOnceWith(...args);
    for (const other of [onCellSave, onCancel, onTab]) if (other !== called) expect(other).not.toHaveBeenCalled();
    expect(outer).not.toHaveBeenCalled();
  });

  it("keeps Tab from moving the focus on to the page's next control", async () => {
    view = await render(<InlineCellInput initialValue="old" onSave={onCellSave} onCancel={onCancel} onTab={onTab} />);
    const press = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    await act(async () => {
      input().dispatchEvent(press);
    });
    expect(press.defaultPrevented).toBe(true);
  });
});
