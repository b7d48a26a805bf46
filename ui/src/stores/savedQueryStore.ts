// The saved queries: their file, writes one after another, and changes made
// while the file is still read laid over what it held.
import { create } from "zustand";
import type { ConnectionConfig } from "../lib/bridge/types";
import { useConnectionStore } from "./connectionStore";
import { openSavedQueriesFile, SAVED_QUERIES_KEY } from "./storeFiles";

const FALLBACK_DRIVER = "mysql";

export interface SavedQuery {
  name: string;
  query: string;
  connectionId: string;
  database?: string;
  driver: string;
  id: string;
  createdAt: number;
  updatedAt: number;
}

interface NewSavedQuery {
  name: string;
  query: string;
  connectionId: string;
  database?: string;
  // Left out, it is taken from the connection (see savedQueryDriver).
  driver?: string;
}

interface SavedQueryState {
  saved: SavedQuery[];
  hydrate: () => Promise<void>;
  addQuery: (fields: NewSavedQuery) => string;
  removeQuery: (id: string) => void;
  updateQuery: (id: string, query: string) => void;
  renameQuery: (id: string, name: string) => void;
}

type ListChange = (list: SavedQuery[]) => SavedQuery[];

// The open connection's driver; else the driver of its saved record; the
// fallback only when the connection has no record at all.
export function savedQueryDriver(
  connectionId: string,
  activeConfigs: Record<string, ConnectionConfig | undefined>,
  savedConnections: readonly ConnectionConfig[],
): string {
  return (
    activeConfigs[connectionId]?.driver ??
    savedConnections.find((record) => record.id === connectionId)?.driver ??
    FALLBACK_DRIVER
  );
}

function connectionDriver(connectionId: string): string {
  const { activeConfigs, saved } = useConnectionStore.getState();
  return savedQueryDriver(connectionId, activeConfigs, saved);
}

// Keys in the order the file keeps them; `database` only when the tab had one.
function newRecord(fields: NewSavedQuery): SavedQuery {
  const now = Date.now();
  return {
    name: fields.name.trim(),
    query: fields.query,
    connectionId: fields.connectionId,
    ...(fields.database !== undefined ? { database: fields.database } : {}),
    driver: fields.driver ?? connectionDriver(fields.connectionId),
    id: crypto.randomUUID(),
    createdAt: now,
    updatedAt: now,
  };
}

function patchRecord(id: string, patch: Partial<SavedQuery>): ListChange {
  return (list) => list.map((record) => (record.id === id ? { ...record, ...patch } : record));
}

const openFile = openSavedQueriesFile;

// Each write waits for the one before, so the file ends with the latest list.
let writeChain: Promise<void> = Promise.resolve();

function persistSavedQueries(list: SavedQuery[]): Promise<void> {
  writeChain = writeChain.then(async () => {
    try {
      const file = await openFile();
      await file.set(SAVED_QUERIES_KEY, list);
      await file.save();
    } catch (error) {
      console.error("Failed to persist saved queries:", error);
    }
  });
  return writeChain;
}

// While the file is being read, changes are kept and laid over the loaded
// list afterwards instead of being written over a file not yet read.
type HydrationPhase = "idle" | "loading" | "done";
let phase: HydrationPhase = "idle";
let hydration: Promise<void> | null = null;
let changesDuringLoad: ListChange[] = [];

async function readSavedList(): Promise<SavedQuery[] | undefined> {
  const value = await (await openFile()).get<unknown>(SAVED_QUERIES_KEY);
  return Array.isArray(value) ? (value as SavedQuery[]) : undefined;
}

export const useSavedQueryStore = create<SavedQueryState>()((set, get) => {
  const change = (apply: ListChange) => {
    const list = apply(get().saved);
    set({ saved: list });
    if (phase === "loading") changesDuringLoad.push(apply);
    else void persistSavedQueries(list);
  };

  const load = async () => {
    phase = "loading";
    try {
      const loaded = await readSavedList();
      if (loaded) set({ saved: changesDuringLoad.reduce((list, apply) => apply(list), loaded) });
    } catch (error) {
      console.error("Failed to load saved queries:", error);
    }
    const hadChanges = changesDuringLoad.length > 0;
    changesDuringLoad = [];
    phase = "done";
    if (hadChanges) void persistSavedQueries(get().saved);
  };

  return {
    saved: [],

    hydrate: () => {
      hydration ??= load();
      return hydration;
    },

    addQuery: (fields) => {
      const record = newRecord(fields);
      change((list) => [record, ...list]);
      return record.id;
    },

    removeQuery: (id) => change((list) => list.filter((record) => record.id !== id)),

    updateQuery: (id, query) => {
      const updatedAt = Date.now();
      change(patchRecord(id, { query, updatedAt }));
    },

    renameQuery: (id, name) => {
      const updatedAt = Date.now();
      change(patchRecord(id, { name: name.trim(), updatedAt }));
    },
  };
});
