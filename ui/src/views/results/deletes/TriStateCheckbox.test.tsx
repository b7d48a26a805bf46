// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { click, render, type Rendered } from "../../../test/domTestKit";
import { TriStateCheckbox } from "./TriStateCheckbox";

let view: Rendered | null = null;
afterEach(() => {
  view?.unmount();
  view = null;
});

describe("TriStateCheckbox", () => {
  it.each([
    ["checked", true, false, "lucide-check", false],
    ["checked wins over indeterminate", true, true, "lucide-check", false],
    ["indeterminate", false, true, "lucide-minus", true],
    ["clear", false, false, null, false],
  ])("%s", async (_name, checked, indeterminate, mark, mixed) => {
    view = await render(<TriStateCheckbox checked={checked} indeterminate={indeterminate} onChange={() => undefined} title="Select all rows" />);
    const input = view.container.querySelector("input")!;
    expect([input.checked, input.indeterminate]).toEqual([checked, mixed]);
    const svg = view.container.querySelector("svg");
    expect(svg ? [...svg.classList].find((name) => name === mark) : null).toBe(mark);
    expect(view.container.querySelector("label")?.title).toBe("Select all rows");
  });

  it("reports a click on its box", async () => {
    const onChange = vi.fn();
    view = await render(<TriStateCheckbox checked={false} indeterminate={false} onChange={onChange} title="t" />);
    await click(view.container.querySelector("label span"));
    expect(onChange).toHaveBeenCalledTimes(1);
  });
});
