// The page side of the shell's facilities other than the commands: window
// control, the key-value store, native dialogs, process restart and the
// desktop secret store. Outside the shell every bridge call rejects; callers
// decide how to degrade.
import { invoke } from "./bridge";

type ResizePayload = { width: number; height: number };
type EventHandler = (payload: never) => void;

interface EventRegistry {
  register(id: number, handler: EventHandler): void;
  unregister(id: number): void;
}

declare global {
  interface Window {
    __ostrelEvents?: EventRegistry;
  }
}

// ---------------------------------------------------------------- window

export interface ShellWindow {
  isMaximized(): Promise<boolean>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  // Resolves with the function that ends the subscription.
  onResized(handler: (size: ResizePayload) => void): Promise<() => void>;
  // The window manager's close, while subscribed, only asks: the window stays
  // until the page calls close(). Resolves like onResized.
  onCloseRequested(handler: () => void): Promise<() => void>;
}

function hasShell(): boolean {
  return typeof window !== "undefined" && window.webkit?.messageHandlers?.ostrel !== undefined;
}

async function listenTo(event: string, handler: EventHandler): Promise<() => void> {
  const registry = window.__ostrelEvents;
  if (!registry) throw "The shell's event registry is not available";
  const eventId = await invoke<number>("plugin:event|listen", { event });
  registry.register(eventId, handler);
  return () => {
    registry.unregister(eventId);
    invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

const shellWindow: ShellWindow = {
  isMaximized: () => invoke<boolean>("plugin:window|is_maximized"),
  minimize: () => invoke<void>("plugin:window|minimize"),
  toggleMaximize: () => invoke<void>("plugin:window|toggle_maximize"),
  close: () => invoke<void>("plugin:window|close"),
  onResized: (handler) => listenTo("resized", handler),
  onCloseRequested: (handler) => listenTo("close-requested", handler),
};

// The page's own window, or null when the page runs outside the shell.
export function getCurrentWindow(): ShellWindow | null {
  return hasShell() ? shellWindow : null;
}

// ---------------------------------------------------------------- store

export interface StoreHandle {
  // Undefined when the key is not set.
  get<T>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  save(): Promise<void>;
}

function storeHandle(rid: number): StoreHandle {
  return {
    async get<T>(key: string): Promise<T | undefined> {
      const [value, exists] = await invoke<[T, boolean]>("plugin:store|get", { rid, key });
      return exists ? value : undefined;
    },
    async set(key: string, value: unknown): Promise<void> {
      await invoke("plugin:store|set", { rid, key, value });
    },
    async save(): Promise<void> {
      await invoke("plugin:store|save", { rid });
    },
  };
}

// One open request per file for the page's lifetime, shared by every later
// call. A failed open is kept as it is: the file is not tried again this run.
const openStores = new Map<string, Promise<StoreHandle>>();

export function loadStore(path: string, defaults: Record<string, unknown>): Promise<StoreHandle> {
  let handle = openStores.get(path);
  if (!handle) {
    handle = invoke<number>("plugin:store|load", { path, autoSave: true, defaults }).then(storeHandle);
    openStores.set(path, handle);
  }
  return handle;
}

// ---------------------------------------------------------------- dialogs

type FileFilter = { name: string; extensions: string[] };

// The chosen path, or null when the user cancels.
export function openFileDialog(options: { title: string; filters: FileFilter[] }): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|open", {
    title: options.title,
    filters: options.filters,
    multiple: false,
    directory: false,
  });
}

export function saveFileDialog(options: { filters: FileFilter[]; defaultPath: string }): Promise<string | null> {
  return invoke<string | null>("plugin:dialog|save", {
    filters: options.filters,
    defaultPath: options.defaultPath,
  });
}

// ---------------------------------------------------------------- process

export async function restartApp(): Promise<void> {
  await invoke("plugin:process|restart");
}

// ---------------------------------------------------------------- updater

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished"; data: Record<string, never> };

interface OfferedUpdate {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
  rawJson: Record<string, unknown> | null;
}

export interface Update extends OfferedUpdate {
  // Resolves once the update is installed; the events arrive in order before.
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
  // Drops the handle; a download still running is cancelled and installs nothing.
  close(): Promise<void>;
}

async function downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
  const registry = window.__ostrelEvents;
  if (!registry) throw "The shell's event registry is not available";
  const eventId = await invoke<number>("plugin:event|listen", { event: "updater-download" });
  registry.register(eventId, onEvent);
  try {
    await invoke("plugin:updater|download_and_install", { rid, onEvent: eventId });
  } finally {
    registry.unregister(eventId);
    invoke("plugin:event|unlisten", { event: "updater-download", eventId }).catch(() => undefined);
  }
}

// The offered update, or null when none is newer than the running version.
export async function checkForUpdate(): Promise<Update | null> {
  const offered = await invoke<OfferedUpdate | null>("plugin:updater|check");
  if (!offered) return null;
  return {
    ...offered,
    downloadAndInstall: (onEvent) => downloadAndInstall(offered.rid, onEvent),
    close: async () => {
      await invoke("plugin:resources|close", { rid: offered.rid });
    },
  };
}

// ---------------------------------------------------------------- secrets

// One entry per connection id. Every call rejects with a text when the
// desktop secret store is unavailable.
export const secrets = {
  get: (id: string): Promise<string | null> => invoke<string | null>("plugin:secrets|get", { id }),
  set: async (id: string, value: string): Promise<void> => {
    await invoke("plugin:secrets|set", { id, value });
  },
  delete: async (id: string): Promise<void> => {
    await invoke("plugin:secrets|delete", { id });
  },
};
