// The files the stores keep their lists in, and how each is opened: here,
// apart from the stores, so that the entry can open them before the rest of
// the page's modules are evaluated (see openStoreFiles.ts).
import { loadStore, type StoreHandle } from "../lib/bridge/shell";

const CONNECTIONS_FILE = "connections.json";
const SAVED_QUERIES_FILE = "saved_queries.json";
export const SAVED_QUERIES_KEY = "saved_queries";

export const openConnectionsFile = (): Promise<StoreHandle> => loadStore(CONNECTIONS_FILE, { saved_connections: [] });
export const openSavedQueriesFile = (): Promise<StoreHandle> => loadStore(SAVED_QUERIES_FILE, { [SAVED_QUERIES_KEY]: [] });
