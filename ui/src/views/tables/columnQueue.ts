// The Edit Columns queue: column changes gathered on one table and sent one at
// a time through the four column commands. The dialog writes no SQL; what a
// connection can do is its driver's answer.
import type * as commands from "../../lib/bridge/commands";
import { errorText } from "../../lib/bridge/errorText";
import type { DriverType } from "../../lib/bridge/types";
import { retypeKeepsValues } from "../../lib/ddl/columnTypes";
import type { Schemas } from "../../stores/schemaStore";

export const EDIT_COLUMN_TYPES = [
  "INT",
  "BIGINT",
  "VARCHAR(255)",
  "TEXT",
  "BOOLEAN",
  "DATE",
  "DATETIME",
  "TIMESTAMP",
  "DECIMAL(10,2)",
  "FLOAT",
  "DOUBLE",
  "JSON",
  "BLOB",
] as const;

export const DEFAULT_NEW_COLUMN_TYPE = "VARCHAR(255)";

// Drops, renames and retypes name an existing column by the name it had when
// the dialog opened; the runner turns that into its name on the server.
export type ColumnChange =
  | { type: "add"; name: string; dataType: string; nullable: boolean; defaultValue: string }
  | { type: "drop"; name: string }
  | { type: "rename"; oldName: string; newName: string }
  | { type: "modify"; name: string; dataType: string; nullable: boolean; defaultValue: string };

export interface ColumnDefinition {
  name: string;
  dataType: string;
  nullable: boolean;
  defaultValue: string;
}

// What earlier runs of this dialog carried out on the existing columns: their
// names on the server now, and those that are gone.
export interface CarriedChanges {
  names: ReadonlyMap<string, string>;
  dropped: ReadonlySet<string>;
}

export const NOTHING_CARRIED: CarriedChanges = { names: new Map(), dropped: new Set() };

export const serverName = (carried: CarriedChanges, column: string) => carried.names.get(column) ?? column;

// Null when the trimmed name is empty: nothing is queued.
export function queueAdd(queue: readonly ColumnChange[], form: ColumnDefinition): ColumnChange[] | null {
  const name = form.name.trim();
  if (name === "") return null;
  return [...queue, { type: "add", name, dataType: form.dataType, nullable: form.nullable, defaultValue: form.defaultValue }];
}

export const removeAdds = (queue: readonly ColumnChange[], name: string) =>
  queue.filter((change) => !(change.type === "add" && change.name === name));

export const queueDrop = (queue: readonly ColumnChange[], column: string): ColumnChange[] => [...queue, { type: "drop", name: column }];

// Renames and retypes queued for the column stay.
export const undoDrop = (queue: readonly ColumnChange[], column: string) =>
  queue.filter((change) => !(change.type === "drop" && change.name === column));

// `currentName` is what the column is called on the server now; a text equal
// to it (or empty) leaves the queue as it was.
export function queueRename(queue: readonly ColumnChange[], column: string, currentName: string, text: string): ColumnChange[] {
  const newName = text.trim();
  if (newName === "" || newName === currentName) return [...queue];
  const others = queue.filter((change) => !(change.type === "rename" && change.oldName === column));
  return [...others, { type: "rename", oldName: column, newName }];
}

export function queueModify(queue: readonly ColumnChange[], column: string, panel: Omit<ColumnDefinition, "name">): ColumnChange[] {
  const dataType = panel.dataType.trim();
  if (dataType === "") return [...queue];
  const others = queue.filter((change) => !(change.type === "modify" && change.name === column));
  return [...others, { type: "modify", name: column, dataType, nullable: panel.nullable, defaultValue: panel.defaultValue }];
}

// The retype panel applied: a column left with its type, nullability and
// default as they were queues nothing (and drops a retype queued before);
// restating it would be no change at best.
export function queueRetype(
  queue: readonly ColumnChange[],
  column: string,
  stored: { dataType: string; nullable: boolean },
  panel: Omit<ColumnDefinition, "name">,
): ColumnChange[] {
  const unchanged = panel.dataType.trim() === stored.dataType.trim() && panel.nullable === stored.nullable && panel.defaultValue === "";
  if (unchanged) return queue.filter((change) => !(change.type === "modify" && change.name === column));
  return queueModify(queue, column, panel);
}

type ModifyChange = Extract<ColumnChange, { type: "modify" }>;

// The queued retypes that may change values the column holds.
export function valueChangingRetypes(driver: DriverType | undefined, queue: readonly ColumnChange[], storedType: (column: string) => string): ModifyChange[] {
  if (driver === undefined) return [];
  return queue.filter((change): change is ModifyChange => change.type === "modify" && !retypeKeepsValues(driver, storedType(change.name), change.dataType));
}

export const droppedNames = (queue: readonly ColumnChange[]) =>
  new Set(queue.flatMap((change) => (change.type === "drop" ? [change.name] : [])));

export const renameMap = (queue: readonly ColumnChange[]) =>
  new Map(queue.flatMap((change) => (change.type === "rename" ? [[change.oldName, change.newName] as const] : [])));

export const pendingChangesText = (count: number) =>
  count === 0 ? "No changes" : `${count} pending change${count === 1 ? "" : "s"}`;

// The retype drop-down: the list, and the typed text as one more entry when
// it is none of them.
export function typeChoices(typeText: string): { types: readonly string[]; custom: string | null } {
  const listed = (EDIT_COLUMN_TYPES as readonly string[]).includes(typeText);
  return { types: EDIT_COLUMN_TYPES, custom: listed ? null : typeText };
}

// An empty default means no DEFAULT clause; anything else, spaces too, is sent as typed.
const defaultOrNull = (text: string) => (text === "" ? null : text);

export type ColumnCommandClient = Pick<typeof commands, "addColumn" | "dropColumn" | "renameColumn" | "modifyColumn">;

export interface ColumnTable {
  connectionId: string;
  database: string;
  table: string;
}

function sendChange(client: ColumnCommandClient, target: ColumnTable, change: ColumnChange, carried: CarriedChanges) {
  const { connectionId, database, table } = target;
  switch (change.type) {
    case "add":
      return client.addColumn(
        connectionId,
        database,
        table,
        change.name,
        change.dataType,
        change.nullable,
        defaultOrNull(change.defaultValue),
      );
    case "drop":
      return client.dropColumn(connectionId, database, table, serverName(carried, change.name));
    case "rename":
      return client.renameColumn(connectionId, database, table, serverName(carried, change.oldName), change.newName);
    case "modify":
      return client.modifyColumn(
        connectionId,
        database,
        table,
        serverName(carried, change.name),
        change.dataType,
        change.nullable,
        defaultOrNull(change.defaultValue),
      );
  }
}

function afterSuccess(carried: CarriedChanges, change: ColumnChange): CarriedChanges {
  if (change.type === "rename") return { ...carried, names: new Map(carried.names).set(change.oldName, change.newName) };
  if (change.type === "drop") return { ...carried, dropped: new Set(carried.dropped).add(change.name) };
  return carried;
}

interface ColumnRunOutcome {
  // The changes that succeeded, the very objects of the queue, in order.
  carriedOut: ColumnChange[];
  carried: CarriedChanges;
  // The first refusal's text; null when every change succeeded.
  error: string | null;
}

// One command at a time, in queue order; the first refusal ends the run.
export async function runColumnChanges(
  client: ColumnCommandClient,
  table: ColumnTable,
  queue: readonly ColumnChange[],
  carried: CarriedChanges,
): Promise<ColumnRunOutcome> {
  const carriedOut: ColumnChange[] = [];
  let state = carried;
  for (const change of queue) {
    try {
      await sendChange(client, table, change, state);
    } catch (reason) {
      return { carriedOut, carried: state, error: errorText(reason) };
    }
    carriedOut.push(change);
    state = afterSuccess(state, change);
  }
  return { carriedOut, carried: state, error: null };
}

// What is left to send: the queue as it is now without what the run carried out.
export const withoutCarriedOut = (queue: readonly ColumnChange[], carriedOut: readonly ColumnChange[]) =>
  queue.filter((change) => !carriedOut.includes(change));

// True when the object tree holds loaded columns of this table.
export function treeHasColumns(schemas: Schemas, { connectionId, database, table }: ColumnTable): boolean {
  const databaseNode = schemas.get(connectionId)?.nodes.find((node) => node.name === database);
  const tableNode = databaseNode?.children?.find((node) => node.name === table);
  return tableNode?.children !== undefined;
}
