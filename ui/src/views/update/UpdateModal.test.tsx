// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DownloadEvent, Update } from "../../lib/bridge/shell";
import { useTabStore } from "../../stores/tabStore";
import { buttonByText, click, render, type Rendered } from "../../test/domTestKit";
import { UpdateModal } from "./UpdateModal";
import { INSTALL_FAILED, isMandatory, nextProgress, releaseLine } from "./updateModel";

const bridge = vi.hoisted(() => ({ invoke: vi.fn() }));
const shell = vi.hoisted(() => ({ checkForUpdate: vi.fn(), restartApp: vi.fn() }));
vi.mock("../../lib/bridge/bridge", () => bridge);
vi.mock(import("../../lib/bridge/shell"), async (importOriginal) => ({ ...(await importOriginal()), ...shell }));

// An update whose download the test drives by hand.
function offeredUpdate(over: Partial<Update> = {}) {
  let events: ((event: DownloadEvent) => void) | undefined;
  let finish!: (error?: unknown) => void;
  const update = {
    rid: 1,
    version: "1.9.1",
    currentVersion: "1.9.0",
    date: "2026-12-01T12:00:00Z",
    body: "Line one\nLine two",
    rawJson: {},
    close: vi.fn(async () => undefined),
    downloadAndInstall: vi.fn(
      (onEvent: (event: DownloadEvent) => void) =>
        new Promise<void>((resolve, reject) => {
          events = onEvent;
          finish = (error) => (error === undefined ? resolve() : reject(error));
        }),
    ),
    ...over,
  };
  return {
    update,
    emit: (event: DownloadEvent) => act(() => events?.(event)),
    finish: (error?: unknown) => act(async () => finish(error)),
  };
}

const progress = (): DownloadEvent => ({ event: "Progress", data: { chunkLength: 10 } });
const dialog = () => document.querySelector('[role="dialog"]');
const overlay = () => dialog()?.parentElement;
const press = (key: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key })));

let view: Rendered | null = null;
beforeEach(() => {
  bridge.invoke.mockReset().mockResolvedValue(false);
  shell.checkForUpdate.mockReset().mockResolvedValue(null);
  shell.restartApp.mockReset().mockResolvedValue(undefined);
  vi.spyOn(console, "error").mockImplementation(() => undefined);
});
afterEach(() => {
  view?.unmount();
  view = null;
  vi.restoreAllMocks();
});

describe("update rules", () => {
  it("is mandatory only for the JSON value true", () => {
    const cases: [Record<string, unknown> | null, boolean][] = [
      [{ mandatory: true }, true],
      [{ mandatory: "true" }, false],
      [{ mandatory: 1 }, false],
      [{}, false],
      [null, false],
    ];
    for (const [raw, expected] of cases) expect(isMandatory(raw)).toBe(expected);
  });

  it("counts chunks to 99 and reaches 100 only at the finish", () => {
    let figure = nextProgress(42, { event: "Started", data: { contentLength: null } });
    const seen: number[] = [];
    for (let i = 0; i < 150; i++) seen.push((figure = nextProgress(figure, progress())));
    expect(seen[39]).toBe(40);
    expect(seen.slice(98)).toEqual(Array(52).fill(99));
    expect(nextProgress(figure, { event: "Finished", data: {} })).toBe(100);
  });

  it("writes the release line with the date in Brazilian Portuguese", () => {
    expect(releaseLine("1.9.1", "2026-12-01T12:00:00Z")).toBe("Ostrel 1.9.1 · 1 de dezembro de 2026");
    expect(releaseLine("1.9.1", "")).toBe("Ostrel 1.9.1");
  });
});

describe("UpdateModal", () => {
  it("shows nothing and logs nothing without an update, and makes no check when packaged", async () => {
    view = await render(<UpdateModal />);
    expect(dialog()).toBeNull();
    expect(console.error).not.toHaveBeenCalled();
    view.unmount();

    bridge.invoke.mockResolvedValue(true);
    shell.checkForUpdate.mockClear();
    view = await render(<UpdateModal />);
    expect(shell.checkForUpdate).not.toHaveBeenCalled();
    expect(dialog()).toBeNull();
  });

  it("logs a failed check and shows nothing", async () => {
    shell.checkForUpdate.mockRejectedValue("the update server could not be reached");
    view = await render(<UpdateModal />);
    expect(dialog()).toBeNull();
    expect(console.error).toHaveBeenCalledWith("Update check failed:", "the update server could not be reached");
  });

  it("offers the update, installs it with progress and restarts", async () => {
    const { update, emit, finish } = offeredUpdate();
    shell.checkForUpdate.mockResolvedValue(update);
    view = await render(<UpdateModal />);
    expect(dialog()?.textContent).toContain("Nova atualização disponível");
    expect(document.querySelector("[data-update-release]")?.textContent).toBe("Ostrel 1.9.1 · 1 de dezembro de 2026");
    expect(document.querySelector("[data-update-notes]")?.textContent).toBe("Line one\nLine two");
    expect(buttonByText("Agora não")).toBeDefined();

    await click(buttonByText("Atualizar agora"));
    emit({ event: "Started", data: { contentLength: 30 } });
    emit(progress());
    emit(progress());
    expect(document.querySelector("[data-update-progress]")?.textContent).toContain("2%");
    expect(buttonByText("Baixando...")?.disabled).toBe(true);
    expect(buttonByText("Agora não")?.disabled).toBe(true);
    emit({ event: "Finished", data: {} });
    await finish();
    expect(shell.restartApp).toHaveBeenCalledTimes(1);
  });

  it("asks before an update whose restart would lose pending changes, and declined downloads nothing", async () => {
    useTabStore.setState({ tabs: [], activeTabId: null });
    useTabStore.getState().addTab("c1", "t");
    useTabStore.getState().setTabPendingEdits(useTabStore.getState().tabs[0].id, { k: "x" });
    const { update, finish } = offeredUpdate();
    shell.checkForUpdate.mockResolvedValue(update);
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    view = await render(<UpdateModal />);
    await click(buttonByText("Atualizar agora"));
    expect(confirm).toHaveBeenCalledWith("Discard 1 pending change?");
    expect(update.downloadAndInstall).not.toHaveBeenCalled();
    expect(dialog()).not.toBeNull();

    confirm.mockReturnValue(true);
    await click(buttonByText("Atualizar agora"));
    await finish();
    expect(shell.restartApp).toHaveBeenCalledTimes(1);
    useTabStore.setState({ tabs: [], activeTabId: null });
  });

  it("shows the fixed text for a plain-text failure and lets the user try again", async () => {
    const { update, finish } = offeredUpdate({ body: null, date: null });
    shell.checkForUpdate.mockResolvedValue(update);
    view = await render(<UpdateModal />);
    expect(document.querySelector("[data-update-notes]")).toBeNull();
    expect(document.querySelector("[data-update-release]")?.textContent).toBe("Ostrel 1.9.1");

    await click(buttonByText("Atualizar agora"));
    await finish("the update's signature does not match its contents");
    expect(document.querySelector("[data-update-error]")?.textContent).toBe(INSTALL_FAILED);
    expect(document.querySelector("[data-update-progress]")).toBeNull();
    expect(buttonByText("Atualizar agora")?.disabled).toBe(false);
    expect(shell.restartApp).not.toHaveBeenCalled();
    await click(buttonByText("Atualizar agora"));
    expect(update.downloadAndInstall).toHaveBeenCalledTimes(2);
  });

  it("a mandatory update has no way out", async () => {
    const { update } = offeredUpdate({ rawJson: { mandatory: true } });
    shell.checkForUpdate.mockResolvedValue(update);
    view = await render(<UpdateModal />);
    expect(dialog()?.textContent).toContain("Obrigatória");
    expect(buttonByText("Agora não")).toBeUndefined();
    await press("Escape");
    await act(async () => void overlay()?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(dialog()).not.toBeNull();
  });

  it("dismissing during a download cancels it and never restarts", async () => {
    const { update, finish } = offeredUpdate({ rawJson: { mandatory: "true" } });
    shell.checkForUpdate.mockResolvedValue(update);
    view = await render(<UpdateModal />);
    await click(buttonByText("Atualizar agora"));
    await press("Escape");
    expect(dialog()).toBeNull();
    expect(update.close).toHaveBeenCalledTimes(1);
    await finish();
    expect(shell.restartApp).not.toHaveBeenCalled();
  });

  it("a click on the overlay dismisses, one inside the box does not", async () => {
    const { update } = offeredUpdate();
    shell.checkForUpdate.mockResolvedValue(update);
    view = await render(<UpdateModal />);
    await act(async () => void dialog()?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(dialog()).not.toBeNull();
    await act(async () => void overlay()?.dispatchEvent(new MouseEvent("mousedown", { bubbles: true })));
    expect(dialog()).toBeNull();
    expect(update.close).toHaveBeenCalledTimes(1);
  });
});
