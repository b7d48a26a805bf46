// Apply: the pending edits grouped by record into updates, the insert rows
// into inserts, and the run that sends them one after another. Each change
// leaves the tab's lists as soon as its own command succeeded, so a retry
// after a failure part-way sends only what is left and never inserts twice.
// A change that cannot be sent stays listed and is named in the error bar:
// nothing pending goes away unwritten.
import * as commands from "../../../lib/bridge/commands";
import { errorText } from "../../../lib/bridge/errorText";
import type { JsonObject, QueryResult } from "../../../lib/bridge/types";
import { driverInfo, jsonTextColumns } from "../../../lib/drivers";
import { NO_JSON_COLUMNS, isJsonEditText, notJsonText } from "../../../lib/cells/jsonEdits";
import { editTextToValue } from "../../../lib/cells/valueText";
import { columnRecord } from "../../../lib/cells/columnRecords";
import { useConnectionStore } from "../../../stores/connectionStore";
import { useTabStore, type Tab } from "../../../stores/tabStore";
import { endApplyRun, startApplyRun } from "./applyRuns";
import { staleCellsOf, withoutStale, type ReadRecord, type StaleCell } from "./staleEdits";
import { parseEditKey, rowIdentity, rowPositionsByIdentity, type KeyValues } from "../../../lib/cells/editKeys";
import { columnTypes, withoutInsert, type ColumnTypes } from "./pendingEdits";
import { insertIdOf, type InsertRow, type PendingEdits, type UpdateStep } from "../../../lib/cells/pendingChanges";

export type { UpdateStep };

interface InsertStep {
  id: number;
  // Null when the row has no text to send (every cell left empty, or no
  // cells at all): it is not sent, and stays pending.
  data: JsonObject | null;
}

export interface ApplyPlan {
  updates: UpdateStep[];
  inserts: InsertStep[];
  // How a text reads in each column, for insert rows typed into meanwhile.
  types: ColumnTypes;
}

// Records in the order of their first edit, members in the map's order; each
// text read by its column's type.
export function groupEdits(edits: PendingEdits, types: ColumnTypes): UpdateStep[] {
  const groups = new Map<string, UpdateStep>();
  for (const [key, text] of Object.entries(edits)) {
    const { keyValues, columnName } = parseEditKey(key);
    const identity = rowIdentity(keyValues);
    let group = groups.get(identity);
    if (!group) {
      group = { primaryKey: keyValues, data: columnRecord(), sent: {} };
      groups.set(identity, group);
    }
    group.data[columnName] = editTextToValue(text, types(columnName));
    group.sent[key] = text;
  }
  return [...groups.values()];
}

// The texts typed into an insert row. A cell left empty, a key's too, is not
// sent: the database fills it with its default or generated value.
export function insertData(row: InsertRow, types: ColumnTypes): JsonObject | null {
  const data: JsonObject = columnRecord();
  let any = false;
  for (const [name, text] of Object.entries(row)) {
    if (text === "") continue;
    data[name] = editTextToValue(text, types(name));
    any = true;
  }
  return any ? data : null;
}

type PlanOutcome = { plan: ApplyPlan } | { refusal: string };

// The shown number of each edited row, "?" when the page no longer holds it.
function rowNumbers(keys: KeyValues[], result: QueryResult): string[] {
  const positions = rowPositionsByIdentity(result);
  return keys.map((keyValues) => {
    const position = positions.get(rowIdentity(keyValues));
    return position === undefined ? "?" : String(position + 1);
  });
}

// The cells of JSON columns whose texts are not JSON, as "column (row n)".
// Set NULL's edit is no text, and an insert row's empty cell is not sent.
function notJsonPlaces(edits: PendingEdits, inserts: InsertRow[], result: QueryResult, jsonColumns: ReadonlySet<string>): string[] {
  const refused = Object.entries(edits)
    .map(([key, text]) => ({ ...parseEditKey(key), text }))
    .filter(({ columnName, text }) => jsonColumns.has(columnName) && text !== null && !isJsonEditText(text));
  const numbers = rowNumbers(
    refused.map((edit) => edit.keyValues),
    result,
  );
  const places = refused.map((edit, index) => `${edit.columnName} (row ${numbers[index]})`);
  inserts.forEach((row, index) => {
    for (const [name, text] of Object.entries(row)) {
      if (jsonColumns.has(name) && text !== "" && !isJsonEditText(text)) places.push(`${name} (new row ${index + 1})`);
    }
  });
  return places;
}

// Records without key values cannot be updated, nor a JSON column take a
// text that is not JSON: nothing is sent then.
export function planApply(
  edits: PendingEdits,
  inserts: InsertRow[],
  result: QueryResult,
  jsonColumns: ReadonlySet<string> = NO_JSON_COLUMNS,
): PlanOutcome {
  const types = columnTypes(result.columns);
  const updates = groupEdits(edits, types);
  const keyless = updates.filter((update) => Object.keys(update.primaryKey).length === 0);
  if (keyless.length > 0) {
    const numbers = rowNumbers(
      keyless.map((update) => update.primaryKey),
      result,
    );
    return {
      refusal: `Cannot UPDATE: this table has no primary key (rows ${numbers.join(", ")} edited). Add a PRIMARY KEY constraint to edit values inline.`,
    };
  }
  const notJson = notJsonPlaces(edits, inserts, result, jsonColumns);
  if (notJson.length > 0) return { refusal: notJsonText(notJson) };
  return { plan: { updates, inserts: inserts.map((row) => ({ id: insertIdOf(row), data: insertData(row, types) })), types } };
}

export interface ApplyClient {
  updateRow: (primaryKey: KeyValues, data: JsonObject) => Promise<unknown>;
  insertRow: (data: JsonObject) => Promise<unknown>;
}

// The tab the Apply started on, read and written at each step.
export interface ApplyTarget {
  pending: () => { edits: PendingEdits; inserts: InsertRow[] } | null;
  setEdits: (edits: PendingEdits) => void;
  setInserts: (inserts: InsertRow[]) => void;
  setError: (message: string | null) => void;
  // What the user should know though nothing failed.
  setNotice: (message: string | null) => void;
}

// An edit typed anew while its update ran is the user's newer text: it stays.
function withoutSent(edits: PendingEdits, sent: PendingEdits): PendingEdits {
  const next: PendingEdits = {};
  for (const [key, text] of Object.entries(edits)) if (sent[key] !== text) next[key] = text;
  return next;
}

// The insert rows of the tab now, by identity.
function pendingRows(target: ApplyTarget): Map<number, InsertRow> {
  return new Map((target.pending()?.inserts ?? []).map((row) => [insertIdOf(row), row]));
}

// Insert data are texts or null by column name.
function sameData(a: JsonObject | null, b: JsonObject | null): boolean {
  if (a === null || b === null) return a === b;
  const names = Object.keys(a);
  return names.length === Object.keys(b).length && names.every((name) => Object.hasOwn(b, name) && a[name] === b[name]);
}

// Takes the row just inserted off the list, unless it was typed into while
// its insert ran: then it stays, and this says so.
function keptAfterInsert(insert: InsertStep, target: ApplyTarget, types: ColumnTypes): boolean {
  const pending = target.pending();
  if (!pending) return false;
  const row = pending.inserts.find((entry) => insertIdOf(entry) === insert.id);
  if (row && !sameData(insertData(row, types), insert.data)) return true;
  target.setInserts(withoutInsert(pending.inserts, insert.id));
  return false;
}

// Updates first, then inserts, each after the previous answer; the first
// refusal stops the run. True when everything was written. An insert row
// with nothing to send is not, and the error bar says so; nor is one typed
// into while its insert ran: the record went in as it was sent, and the row
// stays listed with the newer text, as an edit retyped meanwhile does.
export async function runApply(plan: ApplyPlan, client: ApplyClient, target: ApplyTarget): Promise<boolean> {
  let saved = 0;
  let changed = 0;
  try {
    for (const update of plan.updates) {
      await client.updateRow(update.primaryKey, update.data);
      saved += 1;
      const pending = target.pending();
      if (pending) target.setEdits(withoutSent(pending.edits, update.sent));
    }
    for (const insert of plan.inserts) {
      if (!insert.data) continue;
      await client.insertRow(insert.data);
      saved += 1;
      if (keptAfterInsert(insert, target, plan.types)) changed += 1;
    }
    // Of the rows that had nothing to send, the user may have removed some
    // while the run went on, or typed into them: those hold a value now.
    const now = pendingRows(target);
    const unsent = plan.inserts.filter((insert) => !insert.data && now.has(insert.id));
    const empty = unsent.filter((insert) => insertData(now.get(insert.id)!, plan.types) === null).length;
    const notes = [empty > 0 ? unsentInsertsText(empty) : "", changed > 0 ? changedInsertsText(changed) : ""].filter(Boolean);
    if (notes.length > 0) target.setNotice(notes.join("\n"));
    return unsent.length === 0 && changed === 0;
  } catch (reason) {
    target.setError(applyFailedText(errorText(reason), saved, commandCount(plan)));
    return false;
  }
}

const commandCount = (plan: ApplyPlan) => plan.updates.length + plan.inserts.filter((insert) => insert.data).length;

const changeWord = (count: number) => (count === 1 ? "change" : "changes");

// Every cell of an insert row left empty sends no column at all, which no
// database takes as an insert; the row stays for the user to fill or remove.
function unsentInsertsText(count: number): string {
  if (count === 1) return "1 insert row was not sent, as it held no value: type a value into it, or remove it.";
  return `${count} insert rows were not sent, as they held no value: type a value into them, or remove them.`;
}

// The record is in the table as it was sent; another Apply inserts the row
// as it now stands beside it.
function changedInsertsText(count: number): string {
  if (count === 1) {
    return "1 insert row changed while it was sent: it was inserted as it stood when Apply began, and stays listed with the newer text. Apply again to insert that too, or remove it.";
  }
  return `${count} insert rows changed while they were sent: they were inserted as they stood when Apply began, and stay listed with the newer text. Apply again to insert those too, or remove them.`;
}

// The writes before the refusal stay written: the text says how many, as
// only the others are still pending.
export function applyFailedText(error: string, saved: number, total: number): string {
  if (saved === 0) return `Apply failed: ${error}`;
  return `Apply failed: ${error}\n${saved} of ${total} ${changeWord(total)} saved; ${total - saved} still pending.`;
}

const canApply = (tab: Tab) => tab.mode === "table" && !!tab.connectionId && !!tab.database && !!tab.tableName;

// Apply on the tab with this id, against the row commands; the tab is
// reloaded once anything was sent. Resolves with whether all was written;
// a press while the tab's Apply runs does nothing.
export async function applyTab(tabId: string, result: QueryResult): Promise<boolean> {
  const tab = useTabStore.getState().tabs.find((entry) => entry.id === tabId);
  if (!tab || !canApply(tab) || !startApplyRun(tabId)) return false;
  try {
    return await applyRun(tab, result);
  } finally {
    endApplyRun(tabId);
  }
}

async function applyRun(tab: Tab, result: QueryResult): Promise<boolean> {
  const store = useTabStore.getState();
  const tabId = tab.id;
  store.setTabApplyError(tabId, null);
  store.setTabApplyNotice(tabId, null);
  store.setTabStaleEdits(tabId, []);
  const driver = useConnectionStore.getState().activeConfigs[tab.connectionId ?? ""]?.driver;
  const outcome = planApply(tab.pendingEdits ?? {}, tab.pendingInserts ?? [], result, jsonTextColumns(driver, result.columns));
  if ("refusal" in outcome) {
    store.setTabApplyError(tabId, outcome.refusal);
    return false;
  }
  const { connectionId, database, tableName } = tab as Required<Pick<Tab, "connectionId" | "database" | "tableName">>;
  const client: ApplyClient = {
    updateRow: (primaryKey, data) => commands.updateRow(connectionId, database, tableName, primaryKey, data),
    insertRow: (data) => commands.insertRow(connectionId, database, tableName, data),
  };
  const target = tabTarget(tabId);
  let plan = outcome.plan;
  if (driverInfo(driver).kind === "sql") {
    try {
      plan = await withoutStaleCells(plan, result, (filters) => commands.getRows(connectionId, database, tableName, 2, 0, filters), tabId);
    } catch (reason) {
      target.setError(applyFailedText(errorText(reason), 0, commandCount(plan)));
      void useTabStore.getState().refreshTableTab(tabId);
      return false;
    }
  }
  const stale = (useTabStore.getState().tabs.find((entry) => entry.id === tabId)?.staleEdits ?? []).length > 0;
  const done = await runApply(plan, client, target);
  void useTabStore.getState().refreshTableTab(tabId);
  return done && !stale;
}

// Reads each edited record again; its cells that changed since the page was
// read leave the plan (they stay pending) and are listed on the tab.
async function withoutStaleCells(plan: ApplyPlan, page: QueryResult, read: ReadRecord, tabId: string): Promise<ApplyPlan> {
  const updates: UpdateStep[] = [];
  const stale: StaleCell[] = [];
  for (const update of plan.updates) {
    const cells = await staleCellsOf(update, page, read);
    stale.push(...cells);
    const kept = withoutStale(update, cells);
    if (kept) updates.push(kept);
  }
  if (stale.length > 0) useTabStore.getState().setTabStaleEdits(tabId, stale);
  return { ...plan, updates };
}

function tabTarget(tabId: string): ApplyTarget {
  const current = () => useTabStore.getState().tabs.find((entry) => entry.id === tabId);
  return {
    pending: () => {
      const tab = current();
      return tab ? { edits: tab.pendingEdits ?? {}, inserts: tab.pendingInserts ?? [] } : null;
    },
    setEdits: (edits) => useTabStore.getState().setTabPendingEdits(tabId, edits),
    setInserts: (inserts) => useTabStore.getState().setTabPendingInserts(tabId, inserts),
    setError: (message) => useTabStore.getState().setTabApplyError(tabId, message),
    setNotice: (message) => useTabStore.getState().setTabApplyNotice(tabId, message),
  };
}
