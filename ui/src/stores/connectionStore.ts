// The page's one store of connections: the saved list (file + secret store),
// which of them are open in the core, and which one has the focus.
import { create, type StoreApi, type UseBoundStore } from "zustand";
import { afterNextFrame } from "../lib/drawing/afterFrame";
import * as commands from "../lib/bridge/commands";
import { sqliteFileProblem } from "../lib/connections/connectionChecks";
import { errorText } from "../lib/bridge/errorText";
import { secrets, type StoreHandle } from "../lib/bridge/shell";
import { startupMark } from "../lib/startup/startupTimeline";
import { holdsCredentialsInFile, withCredentials, type SavedConnection } from "./connectionCredentials";
import { openConnectionsFile } from "./storeFiles";
import { createConnectionPersistence, rowShowsCredential, type SecretStore } from "./connectionPersistence";

export type { SavedConnection } from "./connectionCredentials";

export interface ConnectionCommands {
  connect(config: SavedConnection): Promise<unknown>;
  disconnect(connectionId: string): Promise<unknown>;
  testConnection(config: SavedConnection): Promise<string>;
}

// Everything the store reaches outside the page; tests pass fakes.
interface ConnectionStoreDeps {
  openFile(): Promise<StoreHandle>;
  secrets: SecretStore;
  commands: ConnectionCommands;
}

interface ConnectionState {
  saved: SavedConnection[];
  activeIds: string[];
  activeConfigs: Record<string, SavedConnection>;
  focusedId: string | null;
  isConnecting: boolean;
  // The connections whose connect is under way, for their rows to show it.
  connectingIds: string[];
  error: string | null;
  hydrated: boolean;
  // Set while credentials could not be kept in (or read from) the desktop's
  // secret store; the connection list shows it.
  secretsWarning: string | null;

  // Resolves once the list and every credential are read; `hydrated` is set
  // as soon as the list can be shown.
  hydrate(): Promise<void>;
  // The record with its credentials: one of `saved` shown before they were
  // read waits for them. Whatever sends, shows or edits credentials asks.
  credentialed(record: SavedConnection): Promise<SavedConnection>;
  addSaved(record: SavedConnection): void;
  updateSaved(record: SavedConnection): void;
  removeSaved(id: string): void;
  connect(record: SavedConnection): Promise<void>;
  disconnect(id: string): Promise<void>;
  setFocused(id: string | null): void;
  testConnection(record: SavedConnection): Promise<string>;
  clearError(): void;
}

type ListChange = (list: SavedConnection[]) => SavedConnection[];

function replacedOrAppended(record: SavedConnection): ListChange {
  return (list) =>
    list.some((r) => r.id === record.id) ? list.map((r) => (r.id === record.id ? record : r)) : [...list, record];
}

function replaced(record: SavedConnection): ListChange {
  return (list) => list.map((r) => (r.id === record.id ? record : r));
}

function without(id: string): ListChange {
  return (list) => list.filter((r) => r.id !== id);
}

function withoutActive(state: ConnectionState, id: string): Partial<ConnectionState> {
  const activeIds = state.activeIds.filter((active) => active !== id);
  const { [id]: _closed, ...activeConfigs } = state.activeConfigs;
  const focusedId = state.focusedId === id ? (activeIds[0] ?? null) : state.focusedId;
  return { activeIds, activeConfigs, focusedId };
}

type StoreSet = StoreApi<ConnectionState>["setState"];
type StoreGet = StoreApi<ConnectionState>["getState"];
type Persistence = ReturnType<typeof createConnectionPersistence>;

// The saved list's load from the file and the secret store, and the changes
// made to it meanwhile.
function savedListLoading(persistence: Persistence, get: StoreGet, set: StoreSet) {
  // Changes made before the saved list and its credentials are read;
  // applied on top of it, and only then written.
  let changesBeforeLoad: ListChange[] | null = [];
  let hydration: Promise<void> | null = null;
  // Records of the list shown before their secret entries were read, and
  // the whole records that replaced them.
  const awaitingCredentials = new WeakSet<SavedConnection>();
  const wholeLoaded = new Map<string, SavedConnection>();

  function change(listChange: ListChange, removedId?: string): void {
    const list = listChange(get().saved);
    set({ saved: list });
    if (removedId !== undefined) persistence.forget(removedId);
    // Until the file is read, a write would replace the list on disk with
    // the changes alone; they are written on top of the loaded list instead.
    if (changesBeforeLoad !== null) changesBeforeLoad.push(listChange);
    else persistence.write(list);
  }

  const replayed = (list: SavedConnection[]) => (changesBeforeLoad ?? []).reduce((current, apply) => apply(current), list);

  // The list shows from the file alone; the secret store is asked once its
  // frame is out. Only rows that show a credential (a MongoDB URI, masked)
  // have it read first.
  async function load(): Promise<void> {
    const records = await persistence.readFile();
    const early = records.filter(rowShowsCredential);
    const readEarly = early.length > 0 ? await persistence.readCredentials(early) : [];
    const wholeEarly = new Map(early.map((record, i) => [record, readEarly[i]]));
    const shown = records.map((record) => {
      const whole = wholeEarly.get(record);
      if (whole) return whole;
      const partial = withCredentials(record, {});
      awaitingCredentials.add(partial);
      return partial;
    });
    startupMark("hydrated");
    set({ saved: replayed(shown), hydrated: true });

    await afterNextFrame();
    const late = records.filter((record) => !wholeEarly.has(record));
    const readLate = await persistence.readCredentials(late);
    const wholeLate = new Map(late.map((record, i) => [record, readLate[i]]));
    const whole = records.map((record) => wholeEarly.get(record) ?? wholeLate.get(record) ?? withCredentials(record, {}));
    for (const record of whole) if (!wholeLoaded.has(record.id)) wholeLoaded.set(record.id, record);
    const pending = changesBeforeLoad ?? [];
    const list = replayed(whole);
    changesBeforeLoad = null;
    set({ saved: list });
    if (pending.length > 0) persistence.write(list);
    else if (records.some(holdsCredentialsInFile)) persistence.write(list, { keepFileOnSecretFailure: true });
  }

  async function credentialed(record: SavedConnection): Promise<SavedConnection> {
    if (!awaitingCredentials.has(record)) return record;
    await hydration;
    return get().saved.find((candidate) => candidate.id === record.id) ?? wholeLoaded.get(record.id) ?? record;
  }

  return {
    change,
    credentialed,
    awaitsCredentials: (record: SavedConnection) => awaitingCredentials.has(record),
    hydrate() {
      hydration ??= load();
      return hydration;
    },
  };
}

export function createConnectionStore(deps: ConnectionStoreDeps): UseBoundStore<StoreApi<ConnectionState>> {
  return create<ConnectionState>((set, get) => {
    const persistence = createConnectionPersistence(deps.openFile, deps.secrets, (secretsWarning) =>
      set({ secretsWarning }),
    );
    const { change, credentialed, awaitsCredentials, hydrate } = savedListLoading(persistence, get, set);
    // Bumped by every removal, so that a connect that was under way when its
    // connection was removed drops its reply.
    const removals = new Map<string, number>();

    return {
      saved: [],
      activeIds: [],
      activeConfigs: {},
      focusedId: null,
      isConnecting: false,
      connectingIds: [],
      error: null,
      hydrated: false,
      secretsWarning: null,

      hydrate,
      credentialed,
      addSaved: (record) => change(replacedOrAppended(record)),
      updateSaved(record) {
        change(replaced(record));
        // The name is the connection's label, read by the tree, the status
        // bar and the tabs: an open connection takes a new one at once. Its
        // other settings stay those it was opened with until it reconnects.
        const open = get().activeConfigs[record.id];
        if (open && open.name !== record.name) set((state) => ({ activeConfigs: { ...state.activeConfigs, [record.id]: { ...open, name: record.name } } }));
      },
      removeSaved(id) {
        removals.set(id, (removals.get(id) ?? 0) + 1);
        change(without(id), id);
      },

      async connect(shown) {
        const { id } = shown;
        if (get().activeIds.includes(id)) {
          set({ focusedId: id });
          return;
        }
        // Whole records connect at once, in the same turn, as before; one
        // removed while its credentials were read is not connected at all.
        const removalsBeforeRead = removals.get(id) ?? 0;
        const record = awaitsCredentials(shown) ? await credentialed(shown) : shown;
        if ((removals.get(id) ?? 0) !== removalsBeforeRead) return;
        // The core would open (and create) a file named by nothing or by a
        // path relative to wherever the program runs.
        const problem = sqliteFileProblem(record);
        if (problem !== null) {
          set({ error: problem });
          throw new Error(problem);
        }
        const removalsAtStart = removals.get(id) ?? 0;
        const wasRemoved = () => (removals.get(id) ?? 0) !== removalsAtStart;
        const done = (state: ConnectionState) => ({ isConnecting: false, connectingIds: state.connectingIds.filter((other) => other !== id) });
        set((state) => ({ isConnecting: true, connectingIds: [...state.connectingIds, id], error: null }));
        try {
          await deps.commands.connect(record);
        } catch (reason) {
          set((state) => (wasRemoved() ? done(state) : { ...done(state), error: errorText(reason) }));
          throw reason;
        }
        if (wasRemoved()) {
          set(done);
          if (!get().activeIds.includes(id)) deps.commands.disconnect(id).catch(() => undefined);
          return;
        }
        set((state) =>
          state.activeIds.includes(id)
            ? { ...done(state), focusedId: id }
            : {
                ...done(state),
                activeIds: [...state.activeIds, id],
                activeConfigs: { ...state.activeConfigs, [id]: record },
                focusedId: id,
              },
        );
      },

      async disconnect(id) {
        await deps.commands.disconnect(id).catch(() => undefined);
        set((state) => withoutActive(state, id));
      },

      setFocused: (id) => set({ focusedId: id }),
      testConnection: async (record) => deps.commands.testConnection(await credentialed(record)),
      clearError: () => set({ error: null }),
    };
  });
}

export const useConnectionStore = createConnectionStore({
  openFile: openConnectionsFile,
  secrets,
  commands: {
    connect: commands.connect,
    disconnect: commands.disconnect,
    testConnection: commands.testConnection,
  },
});
