// The object tree of every open connection: databases, their tables and the
// tables' columns, with what is loading and what is expanded. Memory only.
import { create } from "zustand";
import { listColumns, listDatabases, listTables } from "../lib/bridge/commands";
import { errorText } from "../lib/bridge/errorText";
import type { ColumnInfo, TableInfo } from "../lib/bridge/types";

type SchemaNodeType = "database" | "table" | "column";

export interface SchemaNode {
  type: SchemaNodeType;
  name: string;
  // Absent: never loaded. A list, even an empty one: loaded.
  children?: SchemaNode[];
  isExpanded?: boolean;
  isLoading?: boolean;
  database?: string;
  table?: string;
  tableInfo?: TableInfo;
  columnInfo?: ColumnInfo;
  // Text of the last failed load of this node's children, shown beneath it.
  error?: string;
}

export interface ConnectionSchema {
  nodes: SchemaNode[];
  isLoading: boolean;
  // Text of the last failed database listing.
  error?: string;
}

export type Schemas = ReadonlyMap<string, ConnectionSchema>;

export interface SchemaState {
  schemas: Schemas;
  getNodes: (connectionId: string) => SchemaNode[];
  getIsLoading: (connectionId: string) => boolean;
  loadDatabases: (connectionId: string) => Promise<void>;
  loadTables: (connectionId: string, database: string) => Promise<void>;
  // `expand` opens the table in the same write that brings its columns.
  loadColumns: (connectionId: string, database: string, table: string, options?: { expand?: boolean }) => Promise<void>;
  toggleNode: (connectionId: string, path: readonly string[]) => void;
  expandAllTables: (connectionId: string, database: string) => void;
  collapseAllTables: (connectionId: string, database: string) => void;
  removeConnection: (connectionId: string) => void;
}

export const COLUMN_LOAD_CONCURRENCY = 4;
// Column replies are gathered and written in one store update, so that a
// database of thousands of tables does not redraw the tree per table. Replies
// of the background load wait this long; a load the user asked for (an
// expander, "Refresh") is written at the next turn of the event loop.
export const BACKGROUND_COLUMN_FLUSH_MS = 100;

const EMPTY_NODES: SchemaNode[] = [];

// Starts the items in list order with at most `limit` steps in flight; a
// finished step lets the next item start at once.
export async function runWithConcurrency<T>(
  items: readonly T[],
  limit: number,
  step: (item: T) => Promise<void>,
): Promise<void> {
  if (items.length === 0) return;
  let cursor = 0;
  const worker = async () => {
    while (cursor < items.length) {
      const item = items[cursor++];
      await step(item);
    }
  };
  const workers = Math.min(Math.max(1, Math.floor(limit)), items.length);
  await Promise.all(Array.from({ length: workers }, worker));
}

function withoutError<T extends { error?: string }>(record: T): T {
  if (!("error" in record)) return record;
  const { error: _dropped, ...rest } = record;
  return rest as T;
}

const databaseNode = (name: string): SchemaNode => ({ type: "database", name, isExpanded: false });

const tableNode = (database: string, info: TableInfo): SchemaNode => ({
  type: "table",
  name: info.name,
  database,
  tableInfo: info,
  isExpanded: false,
});

const columnNode = (database: string, table: string, info: ColumnInfo): SchemaNode => ({
  type: "column",
  name: info.name,
  database,
  table,
  columnInfo: info,
});

// Newest-request bookkeeping: each load takes a token under its key; a reply
// is applied only while its token is still the newest of the key. Removing a
// connection forgets its keys, so replies still under way for it are dropped.
class RequestTokens {
  private next = 0;
  private readonly byConnection = new Map<string, Map<string, number>>();

  issue(connectionId: string, key: string): number {
    let keys = this.byConnection.get(connectionId);
    if (!keys) this.byConnection.set(connectionId, (keys = new Map()));
    keys.set(key, ++this.next);
    return this.next;
  }

  isNewest(connectionId: string, key: string, token: number): boolean {
    return this.byConnection.get(connectionId)?.get(key) === token;
  }

  forget(connectionId: string): void {
    this.byConnection.delete(connectionId);
  }
}

const DATABASES_KEY = "databases";
const tablesKey = (database: string) => `tables\u0000${database}`;
const columnsKey = (database: string, table: string) => `columns\u0000${database}\u0000${table}`;

interface ColumnUpdate {
  connectionId: string;
  database: string;
  table: string;
  token: number;
  columns?: ColumnInfo[];
  error?: string;
  expand: boolean;
}

function replaceEntry(schemas: Schemas, connectionId: string, entry: ConnectionSchema): Schemas {
  const next = new Map(schemas);
  next.set(connectionId, entry);
  return next;
}

// Applies `change` to every database node of that name; the entry and the map
// are replaced only when some node matched.
function updateDatabases(
  schemas: Schemas,
  connectionId: string,
  database: string,
  change: (node: SchemaNode) => SchemaNode,
): Schemas {
  const entry = schemas.get(connectionId);
  if (!entry || !entry.nodes.some((node) => node.name === database)) return schemas;
  const nodes = entry.nodes.map((node) => (node.name === database ? change(node) : node));
  return replaceEntry(schemas, connectionId, { ...entry, nodes });
}

function applyColumnUpdate(node: SchemaNode, update: ColumnUpdate): SchemaNode {
  if (!update.columns) return { ...node, error: update.error };
  const children = update.columns.map((info) => columnNode(update.database, update.table, info));
  return { ...withoutError(node), children, isExpanded: update.expand ? true : node.isExpanded };
}

function applyColumnBatch(schemas: Schemas, batch: readonly ColumnUpdate[]): Schemas {
  // Per connection, per database, per table: the last update of the batch.
  const grouped = new Map<string, Map<string, Map<string, ColumnUpdate>>>();
  for (const update of batch) {
    let databases = grouped.get(update.connectionId);
    if (!databases) grouped.set(update.connectionId, (databases = new Map()));
    let tables = databases.get(update.database);
    if (!tables) databases.set(update.database, (tables = new Map()));
    tables.set(update.table, update);
  }
  let next = schemas;
  for (const [connectionId, databases] of grouped) {
    const entry = next.get(connectionId);
    if (!entry) continue;
    let changed = false;
    const nodes = entry.nodes.map((databaseNode) => {
      const updates = databases.get(databaseNode.name);
      if (!updates || !databaseNode.children) return databaseNode;
      let tablesChanged = false;
      const children = databaseNode.children.map((table) => {
        const update = updates.get(table.name);
        if (!update) return table;
        tablesChanged = true;
        return applyColumnUpdate(table, update);
      });
      if (!tablesChanged) return databaseNode;
      changed = true;
      return { ...databaseNode, children };
    });
    if (changed) next = replaceEntry(next, connectionId, { ...entry, nodes });
  }
  return next;
}

// Column replies reach the store in batches, one write for all the replies
// that arrive before the batch is due: a background run over many tables then
// redraws the tree once per flush, not once per table. A reply the user asked
// for is due at once. Replies a newer request overtook are dropped at the flush.
class ColumnWrites {
  private pending: ColumnUpdate[] = [];
  private write: { written: Promise<void>; done: () => void; timer: ReturnType<typeof setTimeout>; due: number } | null =
    null;

  constructor(
    private readonly tokens: RequestTokens,
    private readonly apply: (batch: ColumnUpdate[]) => void,
  ) {}

  // Resolves once the update is in the store (or dropped).
  queue(update: ColumnUpdate, delayMs: number): Promise<void> {
    this.pending.push(update);
    const due = Date.now() + delayMs;
    if (!this.write) {
      let done = () => {};
      const written = new Promise<void>((resolve) => (done = resolve));
      this.write = { written, done, timer: setTimeout(() => this.flush(), delayMs), due };
    } else if (due < this.write.due) {
      clearTimeout(this.write.timer);
      this.write.timer = setTimeout(() => this.flush(), delayMs);
      this.write.due = due;
    }
    return this.write.written;
  }

  forget(connectionId: string): void {
    this.pending = this.pending.filter((update) => update.connectionId !== connectionId);
  }

  private flush(): void {
    const write = this.write;
    const batch = this.pending.filter((update) =>
      this.tokens.isNewest(update.connectionId, columnsKey(update.database, update.table), update.token),
    );
    this.pending = [];
    this.write = null;
    if (batch.length > 0) this.apply(batch);
    write?.done();
  }
}

function setTablesExpanded(nodes: SchemaNode[], database: string, expanded: boolean): SchemaNode[] {
  return nodes.map((node) =>
    node.name === database && node.children
      ? { ...node, children: node.children.map((table) => ({ ...table, isExpanded: expanded })) }
      : node,
  );
}

function toggleAtPath(nodes: SchemaNode[], path: readonly string[]): SchemaNode[] {
  if (path.length !== 1 && path.length !== 2) return nodes;
  const databaseIndex = nodes.findIndex((node) => node.name === path[0]);
  if (databaseIndex < 0) return nodes;
  const database = nodes[databaseIndex];
  let changed: SchemaNode;
  if (path.length === 1) {
    changed = { ...database, isExpanded: !database.isExpanded };
  } else {
    const tables = database.children;
    const tableIndex = tables ? tables.findIndex((node) => node.name === path[1]) : -1;
    if (!tables || tableIndex < 0) return nodes;
    const children = tables.slice();
    children[tableIndex] = { ...tables[tableIndex], isExpanded: !tables[tableIndex].isExpanded };
    changed = { ...database, children };
  }
  const next = nodes.slice();
  next[databaseIndex] = changed;
  return next;
}

export function createSchemaStore() {
  const tokens = new RequestTokens();
  return create<SchemaState>()((set, get) => {
    const writeEntryNodes = (connectionId: string, change: (nodes: SchemaNode[]) => SchemaNode[]) =>
      set((state) => {
        const entry = state.schemas.get(connectionId);
        if (!entry) return state;
        return { schemas: replaceEntry(state.schemas, connectionId, { ...entry, nodes: change(entry.nodes) }) };
      });

    const columnWrites = new ColumnWrites(tokens, (batch) =>
      set((state) => {
        const schemas = applyColumnBatch(state.schemas, batch);
        return schemas === state.schemas ? state : { schemas };
      }),
    );

    // Fetches one table's columns and queues the reply. Resolves as soon as
    // the reply is queued, with the promise of its write, so the background
    // run starts the next request without waiting for the write.
    const fetchColumns = async (
      connectionId: string,
      database: string,
      table: string,
      expand: boolean,
      asked: boolean,
    ): Promise<{ written: Promise<void> }> => {
      const token = tokens.issue(connectionId, columnsKey(database, table));
      let update: ColumnUpdate;
      try {
        const columns = await listColumns(connectionId, database, table);
        update = { connectionId, database, table, token, columns, expand };
      } catch (error) {
        console.warn(`loadColumns failed for ${database}.${table}:`, error);
        update = { connectionId, database, table, token, error: errorText(error), expand: false };
      }
      const newest = tokens.isNewest(connectionId, columnsKey(database, table), token);
      const delay = asked ? 0 : BACKGROUND_COLUMN_FLUSH_MS;
      return { written: newest ? columnWrites.queue(update, delay) : Promise.resolve() };
    };

    const loadColumnsInBackground = (connectionId: string, database: string, tables: TableInfo[], tablesToken: number) =>
      runWithConcurrency(tables, COLUMN_LOAD_CONCURRENCY, async (info) => {
        // A newer table listing (or the connection's removal) makes the rest
        // of this run pointless: its nodes are gone.
        if (!tokens.isNewest(connectionId, tablesKey(database), tablesToken)) return;
        await fetchColumns(connectionId, database, info.name, false, false);
      });

    return {
      schemas: new Map(),

      getNodes: (connectionId) => get().schemas.get(connectionId)?.nodes ?? EMPTY_NODES,

      getIsLoading: (connectionId) => get().schemas.get(connectionId)?.isLoading ?? false,

      loadDatabases: async (connectionId) => {
        const token = tokens.issue(connectionId, DATABASES_KEY);
        set((state) => {
          const entry = state.schemas.get(connectionId) ?? { nodes: [], isLoading: false };
          return { schemas: replaceEntry(state.schemas, connectionId, { ...entry, isLoading: true }) };
        });
        let names: string[];
        try {
          names = await listDatabases(connectionId);
        } catch (error) {
          console.warn(`loadDatabases failed for ${connectionId}:`, error);
          if (!tokens.isNewest(connectionId, DATABASES_KEY, token)) return;
          set((state) => {
            const entry = state.schemas.get(connectionId) ?? { nodes: [], isLoading: false };
            const failed = { ...entry, isLoading: false, error: errorText(error) };
            return { schemas: replaceEntry(state.schemas, connectionId, failed) };
          });
          return;
        }
        if (!tokens.isNewest(connectionId, DATABASES_KEY, token)) return;
        const entry: ConnectionSchema = { nodes: names.map(databaseNode), isLoading: false };
        set((state) => ({ schemas: replaceEntry(state.schemas, connectionId, entry) }));
      },

      loadTables: async (connectionId, database) => {
        const token = tokens.issue(connectionId, tablesKey(database));
        const isNewest = () => tokens.isNewest(connectionId, tablesKey(database), token);
        set((state) => ({ schemas: updateDatabases(state.schemas, connectionId, database, (n) => ({ ...n, isLoading: true })) }));
        let tables: TableInfo[];
        try {
          tables = await listTables(connectionId, database);
        } catch (error) {
          console.warn(`loadTables failed for ${connectionId} / ${database}:`, error);
          if (!isNewest()) return;
          const failed = (node: SchemaNode) => ({ ...node, isLoading: false, error: errorText(error) });
          set((state) => ({ schemas: updateDatabases(state.schemas, connectionId, database, failed) }));
          return;
        }
        if (!isNewest()) return;
        const loaded = (node: SchemaNode): SchemaNode => ({
          ...withoutError(node),
          isLoading: false,
          isExpanded: true,
          children: tables.map((info) => tableNode(database, info)),
        });
        set((state) => ({ schemas: updateDatabases(state.schemas, connectionId, database, loaded) }));
        void loadColumnsInBackground(connectionId, database, tables, token);
      },

      loadColumns: async (connectionId, database, table, options) => {
        const { written } = await fetchColumns(connectionId, database, table, options?.expand ?? false, true);
        await written;
      },

      toggleNode: (connectionId, path) => writeEntryNodes(connectionId, (nodes) => toggleAtPath(nodes, path)),

      expandAllTables: (connectionId, database) =>
        writeEntryNodes(connectionId, (nodes) => setTablesExpanded(nodes, database, true)),

      collapseAllTables: (connectionId, database) =>
        writeEntryNodes(connectionId, (nodes) => setTablesExpanded(nodes, database, false)),

      removeConnection: (connectionId) => {
        tokens.forget(connectionId);
        columnWrites.forget(connectionId);
        set((state) => {
          if (!state.schemas.has(connectionId)) return state;
          const schemas = new Map(state.schemas);
          schemas.delete(connectionId);
          return { schemas };
        });
      },
    };
  });
}

export const useSchemaStore = createSchemaStore();
