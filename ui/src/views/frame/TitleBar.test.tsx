// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useTabStore } from "../../stores/tabStore";
import { act } from "react";
import { buttonByText, click, render, type Rendered } from "../../test/domTestKit";
import { TitleBar } from "./TitleBar";

const shellWindow = vi.hoisted(() => ({
  isMaximized: vi.fn(async () => false),
  minimize: vi.fn(async () => undefined),
  toggleMaximize: vi.fn(async () => undefined),
  close: vi.fn(async () => undefined),
  onResized: vi.fn(async () => () => undefined),
  onCloseRequested: vi.fn(async (_handler: () => void) => () => undefined),
}));
vi.mock(import("../../lib/bridge/shell"), async (importOriginal) => ({ ...(await importOriginal()), getCurrentWindow: () => shellWindow }));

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
  ["the window manager's close", () => act(async () => shellWindow.onCloseRequested.mock.lastCall![0]())],
];

const question = () => document.querySelector('[role="dialog"]');
const press = (element: Element | null, key: string) =>
  act(async () => void element!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true })));

async function withPending(count: number) {
  useTabStore.getState().addTab("c1", "t");
  const id = useTabStore.getState().tabs[0].id;
  useTabStore.getState().setTabPendingInserts(id, Array.from({ length: count }, () => ({ name: "x" })));
  view = await render(<TitleBar />);
}

describe.each(closes)("%s", (_way, close) => {
  it("closes at once with nothing pending, and asks nothing", async () => {
    await withPending(0);
    await close();
    expect(question()).toBeNull();
    expect(shellWindow.close).toHaveBeenCalledTimes(1);
  });

  it.each<[string, number, string]>([
    ["one", 1, "Discard 1 pending change?"],
    ["two", 2, "Discard 2 pending changes?"],
  ])("with %s pending asks in the program's own question, and that a second close discards", async (_name, count, text) => {
    const confirm = vi.spyOn(window, "confirm");
    await withPending(count);
    await close();
    expect(question()?.getAttribute("aria-label")).toBe("Pending changes");
    expect(document.querySelector('[data-testid="close-question"]')?.textContent).toBe(text);
    expect(question()?.textContent).toContain("Closing the window again discards them without asking.");
    expect(confirm).not.toHaveBeenCalled();
    expect(shellWindow.close).not.toHaveBeenCalled();
  });

  it.each<[string, () => Promise<void>, boolean]>([
    ["Cancel keeps the window", () => click(buttonByText("Cancel")), false],
    ["Discard closes it", () => click(buttonByText("Discard")), true],
    ["Escape keeps it", () => press(question(), "Escape"), false],
    ["Enter closes it", () => press(question(), "Enter"), true],
    ["a press beside the question keeps it", () => act(async () => void question()!.parentElement!.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }))), false],
  ])("%s, and the pending changes stay until it closes", async (_name, answer, closed) => {
    await withPending(1);
    await close();
    await answer();
    expect(question()).toBeNull();
    expect(shellWindow.close).toHaveBeenCalledTimes(closed ? 1 : 0);
    expect(useTabStore.getState().tabs[0].pendingInserts).toHaveLength(1);
  });
});

describe("a close while the question is open", () => {
  it.each(closes)("from %s closes the window", async (_way, close) => {
    await withPending(1);
    await closes[1][1]();
    expect(question()).not.toBeNull();
    await close();
    expect(shellWindow.close).toHaveBeenCalledTimes(1);
  });

  it("after the question was declined asks again instead", async () => {
    await withPending(1);
    await closes[1][1]();
    await click(buttonByText("Cancel"));
    await closes[1][1]();
    expect(question()).not.toBeNull();
    expect(shellWindow.close).not.toHaveBeenCalled();
  });
});
