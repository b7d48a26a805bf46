// @vitest-environment jsdom
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { render, textWrites, type, type Rendered } from "../../../test/domTestKit";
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
  const input = () => document.querySelector("textarea")!;
  // Which callback the way of leaving calls, and with what.
  type Outcome = ["save", string, boolean] | ["cancel"] | ["tab", string, boolean, boolean];
  const cases: [string, () => Promise<void>, Outcome][] = [
    ["Enter hands the text over", async () => key2({ key: "Enter" }), ["save", "typed", true]],
    ["Escape drops it", async () => key2({ key: "Escape" }), ["cancel"]],
    ["leaving the field hands it over", async () => act(async () => input().blur()), ["save", "typed", true]],
    ["Tab hands it over to move on", async () => key2({ key: "Tab" }), ["tab", "typed", false, true]],
    ["Shift+Tab hands it over to move back", async () => key2({ key: "Tab", shiftKey: true }), ["tab", "typed", true, true]],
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
  // A one-line field holds at most 524,288 characters and drops line breaks.
  it("holds a long text of several lines whole, and hands it over as it stands", async () => {
    onCellSave.mockClear();
    const long = "x".repeat(1_000_000) + "\nsecond\r\nthird";
    view = await render(<InlineCellInput initialValue={long} onSave={onCellSave} onCancel={onCancel} onTab={onTab} />);
    // A text area shows every line break as LF.
    expect(input().value).toBe(long.replace("\r\n", "\n"));
    await key2({ key: "Enter" });
    expect(onCellSave).toHaveBeenCalledExactlyOnceWith(long, false);
  });

  it("gives a text of CR LF line breaks its CR LF back after an edit", async () => {
    onCellSave.mockClear();
    view = await render(<InlineCellInput initialValue={"one\r\ntwo"} onSave={onCellSave} onCancel={onCancel} onTab={onTab} />);
    await type(input(), "one\ntwo\nthree");
    await key2({ key: "Enter" });
    expect(onCellSave).toHaveBeenCalledExactlyOnceWith("one\r\ntwo\r\nthree", true);
  });

  it("breaks the line at Shift+Enter and Alt+Enter, and saves at Enter", async () => {
    onCellSave.mockClear();
    view = await render(<InlineCellInput initialValue="ab" onSave={onCellSave} onCancel={onCancel} onTab={onTab} />);
    input().setSelectionRange(1, 1);
    const shifted = new KeyboardEvent("keydown", { key: "Enter", shiftKey: true, bubbles: true, cancelable: true });
    await act(async () => {
      input().dispatchEvent(shifted);
    });
    // Shift+Enter is left to the text area, which breaks the line itself.
    expect(shifted.defaultPrevented).toBe(false);
    expect(onCellSave).not.toHaveBeenCalled();
    await key2({ key: "Enter", altKey: true });
    expect(input().value).toBe("a\nb");
    await key2({ key: "Enter" });
    expect(onCellSave).toHaveBeenCalledExactlyOnceWith("a\nb", true);
  });

  it("says the text was not touched when it was left as it opened", async () => {
    onTab.mockClear();
    view = await render(<InlineCellInput initialValue="" placeholder="NULL" onSave={onCellSave} onCancel={onCancel} onTab={onTab} />);
    expect(input().placeholder).toBe("NULL");
    await key2({ key: "Tab" });
    expect(onTab).toHaveBeenCalledExactlyOnceWith("", false, false);
  });
});

describe("InlineCellInput on a text of a million characters", () => {
  const long = "lorem ipsum ".repeat(83_334).slice(0, 1_000_000);

  // WebKit lays out a text area's whole text on every key: a line it may not
  // break took it seconds a key. Nothing the page does per key touches the
  // text either: the field alone holds it.
  it("edits its one line wrapped, and a key rewrites neither the text nor its default", async () => {
    const onSave = vi.fn();
    view = await render(<InlineCellInput initialValue={long} onSave={onSave} onCancel={vi.fn()} onTab={vi.fn()} />);
    const area = document.querySelector("textarea")!;
    expect(area.getAttribute("wrap")).toBe("soft");
    const writes = textWrites(area);
    await type(area, long + "x");
    expect(writes.filter((length) => length > 0)).toEqual([]);
    await act(async () => area.blur());
    expect(onSave).toHaveBeenCalledExactlyOnceWith(long + "x", true);
  });

  it("keeps a short line unwrapped", async () => {
    view = await render(<InlineCellInput initialValue={"x".repeat(2000)} onSave={vi.fn()} onCancel={vi.fn()} onTab={vi.fn()} />);
    expect(document.querySelector("textarea")!.getAttribute("wrap")).toBe("off");
  });
});
