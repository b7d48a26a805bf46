// Reading and writing the saved connections: the list in connections.json,
// each connection's credentials in its own secret-store entry. Writes run one
// after another, in the order they were asked for.
import type { StoreHandle } from "../lib/bridge/shell";
import { startupMark } from "../lib/startup/startupTimeline";
import {
  holdsCredentialsInFile,
  parseSecretEntry,
  secretEntryText,
  splitCredentials,
  withCredentials,
  type SavedConnection,
} from "./connectionCredentials";

export interface SecretStore {
  get(id: string): Promise<string | null>;
  set(id: string, value: string): Promise<void>;
  delete(id: string): Promise<void>;
}

export const SAVED_CONNECTIONS_KEY = "saved_connections";

export const SECRETS_WRITE_WARNING =
  "Passwords could not be stored in the system keyring. They are kept for this session only and were not written to connections.json.";
export const SECRETS_MIGRATE_WARNING =
  "Passwords could not be moved to the system keyring; connections.json still holds them.";
export const SECRETS_READ_WARNING = "Saved passwords could not be read from the system keyring.";

// A record whose row shows a credential: a MongoDB URI kept in the secret
// store, which the list shows masked.
export function rowShowsCredential(record: SavedConnection): boolean {
  return record.driver === "mongodb" && record.connectionString === undefined;
}

interface WriteOptions {
  // Leave the file as it is when a credential could not be stored (used when
  // moving credentials out of an old file, so that they are not lost).
  keepFileOnSecretFailure?: boolean;
}

const isRecord = (value: unknown): value is SavedConnection =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function createConnectionPersistence(
  openFile: () => Promise<StoreHandle>,
  secrets: SecretStore,
  onWarning: (warning: string | null) => void,
) {
  let file: Promise<StoreHandle> | null = null;
  const openOnce = () => (file ??= openFile());
  let chain: Promise<void> = Promise.resolve();
  const enqueue = (step: () => Promise<void>) => {
    chain = chain.then(step, step);
  };

  // What each secret-store entry is known to hold (null: no entry).
  const knownEntries = new Map<string, string | null>();
  // Entries that could not be read, with the credentials the record had when
  // loaded: they are left alone until the user changes those credentials.
  const unreadEntries = new Map<string, string | null>();
  // Connection strings kept as secret, so that they stay secret whatever the
  // record's driver becomes.
  const secretStrings = new Map<string, string>();

  async function readEntry(record: SavedConnection): Promise<SavedConnection> {
    let entryText: string | null;
    try {
      entryText = await secrets.get(record.id);
    } catch (reason) {
      console.error("Failed to load connection credentials:", reason);
      const whole = withCredentials(record, {});
      // Credentials the file still holds are written over the entry as usual.
      if (!holdsCredentialsInFile(record)) {
        unreadEntries.set(record.id, secretEntryText(splitCredentials(whole).secret));
      }
      return whole;
    }
    knownEntries.set(record.id, entryText);
    const secret = parseSecretEntry(entryText);
    const whole = withCredentials(record, secret);
    const kept = splitCredentials(whole, secret.connectionString).secret.connectionString;
    if (kept !== undefined) secretStrings.set(record.id, kept);
    return whole;
  }

  // The records as the file has them, without their secret entries.
  async function readFile(): Promise<SavedConnection[]> {
    let value: unknown;
    startupMark("hydrate-start");
    try {
      value = await (await openOnce()).get(SAVED_CONNECTIONS_KEY);
    } catch (reason) {
      console.error("Failed to load connections:", reason);
      return [];
    }
    const records = Array.isArray(value) ? value.filter(isRecord) : [];
    startupMark("connections-file-read", String(records.length));
    return records;
  }

  // The records whole: their credentials read from their secret entries.
  async function readCredentials(records: SavedConnection[]): Promise<SavedConnection[]> {
    const list = await Promise.all(records.map(readEntry));
    startupMark("secrets-read", String(records.length));
    if (unreadEntries.size > 0) onWarning(SECRETS_READ_WARNING);
    return list;
  }

  // Resolves false when the entry could not be written.
  async function keepEntry(id: string, entryText: string | null): Promise<boolean> {
    if (knownEntries.has(id) && knownEntries.get(id) === entryText) return true;
    if (unreadEntries.has(id) && unreadEntries.get(id) === entryText) return true;
    if (!knownEntries.has(id) && !unreadEntries.has(id) && entryText === null) {
      knownEntries.set(id, null);
      return true;
    }
    try {
      if (entryText === null) await secrets.delete(id);
      else await secrets.set(id, entryText);
    } catch (reason) {
      console.error("Failed to persist connections:", reason);
      knownEntries.delete(id);
      return false;
    }
    knownEntries.set(id, entryText);
    unreadEntries.delete(id);
    return true;
  }

  async function writeNow(list: SavedConnection[], options: WriteOptions): Promise<void> {
    try {
      const handle = await openOnce();
      const split = list.map((record) => {
        const parts = splitCredentials(record, secretStrings.get(record.id));
        if (parts.secret.connectionString !== undefined) secretStrings.set(record.id, parts.secret.connectionString);
        return { id: record.id, ...parts };
      });
      const kept = await Promise.all(split.map(({ id, secret }) => keepEntry(id, secretEntryText(secret))));
      const secretsFailed = kept.includes(false);
      if (secretsFailed && options.keepFileOnSecretFailure) {
        onWarning(SECRETS_MIGRATE_WARNING);
        return;
      }
      await handle.set(SAVED_CONNECTIONS_KEY, split.map(({ stored }) => stored));
      await handle.save();
      onWarning(secretsFailed ? SECRETS_WRITE_WARNING : unreadEntries.size > 0 ? SECRETS_READ_WARNING : null);
    } catch (reason) {
      console.error("Failed to persist connections:", reason);
    }
  }

  return {
    readFile,
    readCredentials,
    write(list: SavedConnection[], options: WriteOptions = {}): void {
      enqueue(() => writeNow(list, options));
    },
    // Deletes the entry of a removed connection.
    forget(id: string): void {
      enqueue(async () => {
        try {
          await secrets.delete(id);
          knownEntries.set(id, null);
        } catch (reason) {
          console.error("Failed to persist connections:", reason);
          knownEntries.delete(id);
        }
        unreadEntries.delete(id);
        secretStrings.delete(id);
      });
    },
  };
}
