// One asynchronous function per core command. Each builds the argument object
// under the command's keys, in order, and returns the bridge's answer as it
// comes: no cache, no retry, failures passed on unchanged.
import { invoke, invokeText } from "./bridge";
import { observed } from "./connectionOutcomes";
import type { JsonMembers } from "./exactJson";
import { queryResultOf } from "./queryReply";
import type {
  ColumnInfo,
  ConnectionConfig,
  FilterCondition,
  ForeignKey,
  JsonObject,
  QueryResult,
  TableInfo,
} from "./types";

export type * from "./types";

export const testConnection = (config: ConnectionConfig) => invoke<string>("test_connection", { config });

export const connect = (config: ConnectionConfig) => invoke<string>("connect", { config });

export const disconnect = (connectionId: string) => invoke<null>("disconnect", { connectionId });

export const pingConnection = (connectionId: string) => invoke<number>("ping_connection", { connectionId });

export const listDatabases = (connectionId: string) => observed(connectionId, invoke<string[]>("list_databases", { connectionId }));

export const listTables = (connectionId: string, database: string) =>
  observed(connectionId, invoke<TableInfo[]>("list_tables", { connectionId, database }));

export const listColumns = (connectionId: string, database: string, table: string) =>
  observed(connectionId, invoke<ColumnInfo[]>("list_columns", { connectionId, database, table }));

export const listForeignKeys = (connectionId: string, database: string) =>
  observed(connectionId, invoke<ForeignKey[]>("list_foreign_keys", { connectionId, database }));

export const getTableDdl = (connectionId: string, database: string, table: string) =>
  observed(connectionId, invoke<string>("get_table_ddl", { connectionId, database, table }));

// The key is always sent; no filters means an empty list.
export const getRows = (
  connectionId: string,
  database: string,
  table: string,
  limit: number,
  offset: number,
  filters?: FilterCondition[] | null,
): Promise<QueryResult> =>
  observed(connectionId, invokeText("get_rows", { connectionId, database, table, limit, offset, filters: filters ?? [] }).then(queryResultOf));

// A document's fields keep their order as JsonMembers.
export const insertRow = (connectionId: string, database: string, table: string, data: JsonObject | JsonMembers) =>
  observed(connectionId, invoke<null>("insert_row", { connectionId, database, table, data }));

export const updateRow = (connectionId: string, database: string, table: string, primaryKey: JsonObject, data: JsonObject) =>
  observed(connectionId, invoke<null>("update_row", { connectionId, database, table, primaryKey, data }));

export const deleteRow = (connectionId: string, database: string, table: string, primaryKey: JsonObject) =>
  observed(connectionId, invoke<null>("delete_row", { connectionId, database, table, primaryKey }));

export const replaceDocument = (
  connectionId: string,
  database: string,
  collection: string,
  id: JsonObject,
  replacement: JsonObject | JsonMembers,
) => observed(connectionId, invoke<null>("replace_document", { connectionId, database, collection, id, replacement }));

export const addColumn = (
  connectionId: string,
  database: string,
  table: string,
  columnName: string,
  dataType: string,
  nullable: boolean,
  defaultValue: string | null,
) => observed(connectionId, invoke<null>("add_column", { connectionId, database, table, columnName, dataType, nullable, defaultValue }));

export const dropColumn = (connectionId: string, database: string, table: string, columnName: string) =>
  observed(connectionId, invoke<null>("drop_column", { connectionId, database, table, columnName }));

export const renameColumn = (connectionId: string, database: string, table: string, oldName: string, newName: string) =>
  observed(connectionId, invoke<null>("rename_column", { connectionId, database, table, oldName, newName }));

export const modifyColumn = (
  connectionId: string,
  database: string,
  table: string,
  columnName: string,
  newDataType: string,
  nullable: boolean,
  defaultValue: string | null,
) => observed(connectionId, invoke<null>("modify_column", { connectionId, database, table, columnName, newDataType, nullable, defaultValue }));

// The key is always sent; no database means null, while "" stays "".
export const executeQuery = (connectionId: string, query: string, database?: string | null): Promise<QueryResult> =>
  observed(connectionId, invokeText("execute_query", { connectionId, query, database: database ?? null }).then(queryResultOf));

export const writeFile = (path: string, content: string) => invoke<null>("write_file", { path, content });

// A text too long for one request, written piece by piece through
// write_file's piece mode: the core keeps the file out of sight until the
// last piece has come, so it appears whole or not at all. Each piece rides
// beside its request, and the next one is built while the core writes the
// one before. A text of one piece is an ordinary write_file.
export async function writeFilePieces(path: string, pieces: Iterable<string>): Promise<null> {
  const iterator = pieces[Symbol.iterator]();
  const first = iterator.next();
  let step = first.done ? first : iterator.next();
  if (step.done) return writeFile(path, first.done ? "" : first.value);
  const writeId = await invoke<number>("write_file", { path, piece: "first" }, first.value);
  try {
    let writing: Promise<null> = Promise.resolve(null);
    for (; !step.done; step = iterator.next()) {
      await writing;
      writing = invoke<null>("write_file", { path, piece: "next", writeId }, step.value);
    }
    await writing;
    return await invoke<null>("write_file", { path, piece: "last", writeId }, "");
  } catch (reason) {
    // A piece the core failed has already ended the write there.
    await invoke("write_file", { path, piece: "abort", writeId }, "").catch(() => null);
    throw reason;
  }
}

// Takes no argument object at all.
export const isPackagedMsix = () => invoke<boolean>("is_packaged_msix");
