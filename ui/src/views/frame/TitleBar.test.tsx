// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTabStore } from "../../stores/tabStore";
import { click, render, type Rendered } from "../../test/domTestKit";
import { TitleBar } from "./TitleBar";

const shellWindow = vi.hoisted(() => ({
  isMaximized: vi.fn(async () => false),
  minimize: vi.fn(async () => undefined),
  toggleMaximize: vi.fn(async () => undefined),
  close: vi.fn(async () => undefined),
  onResized: vi.fn(async () => () => undefined),
  onCloseRequested: vi.fn(async (_handler: () => void) => () => undefined),
}));
vi.mock(import("../../lib/shell"), async (importOriginal) => ({ ...(await importOriginal()), getCurrentWindow: () => shellWindow }));

const closeButton = () => document.querySelector('button[title="Close"]');

let view: Rendered | null = null;
beforeEach(() => {
  shellWindow.close.mockClear();
  useTabStore.setState({ tabs: [], activeTabId: null });
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

// The window's own Close button, and the window manager's close the shell
// hands to the page.
const closes: [string, () => Promise<void>][] = [
  ["the Close button", () => click(closeButton())],
  ["the window manager's close", async () => shellWindow.onCloseRequested.mock.lastCall![0]()],
];

describe.each(closes)("%s", (_way, close) => {
  it.each<[string, number, boolean, string | null, number]>([
    ["nothing pending", 0, false, null, 1],
    ["an edit pending, the user keeps it", 1, false, "Discard 1 pending change?", 0],
    ["two pending, the user lets them go", 2, true, "Discard 2 pending changes?", 1],
  ])("with %s", async (_name, pending, agree, question, closes) => {
    useTabStore.getState().addTab("c1", "t");
    const id = useTabStore.getState().tabs[0].id;
    useTabStore.getState().setTabPendingInserts(id, Array.from({ length: pending }, () => ({ name: "x" })));
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(agree);
    view = await render(<TitleBar />);
    await close();
    expect(confirm.mock.calls).toEqual(question === null ? [] : [[question]]);
    expect(shellWindow.close).toHaveBeenCalledTimes(closes);
    expect(useTabStore.getState().tabs[0].pendingInserts).toHaveLength(pending);
  });
});
