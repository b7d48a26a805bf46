// Storage of the display preferences: one JSON record {state, version} per key
// in the webview's local storage, restored synchronously when a store is made.
import type { PersistOptions, PersistStorage, StorageValue } from "zustand/middleware";

function readText(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// A record that is not JSON throws here; the store then keeps its defaults
// without a word. Without usable local storage every change warns and the
// preference lasts only for this run.
function preferenceStorage<S>(): PersistStorage<S> {
  return {
    getItem(key) {
      const text = readText(key);
      return text === null ? null : (JSON.parse(text) as StorageValue<S>);
    },
    setItem(key, value) {
      try {
        window.localStorage.setItem(key, JSON.stringify(value));
      } catch (error) {
        console.warn(`Could not save the preference ${key}:`, error);
      }
    },
    removeItem(key) {
      try {
        window.localStorage.removeItem(key);
      } catch {
        // nothing stored to remove
      }
    },
  };
}

function pickFields<D extends object>(source: unknown, fields: readonly (keyof D)[]): Partial<D> {
  const picked: Partial<D> = {};
  if (typeof source !== "object" || source === null || Array.isArray(source)) return picked;
  for (const field of fields) {
    if (Object.hasOwn(source, field)) picked[field] = (source as D)[field];
  }
  return picked;
}

// Stored fields replace the defaults of the same name, unchecked; only the
// store's own data fields are read and written, never its operations.
export function preferenceOptions<S extends D, D extends object>(
  key: string,
  fields: readonly (keyof D)[],
): PersistOptions<S, D> {
  return {
    name: key,
    version: 0,
    storage: preferenceStorage<D>(),
    partialize: (state) => pickFields<D>(state, fields) as D,
    merge: (stored, current) => ({ ...current, ...pickFields<D>(stored, fields) }),
  };
}
