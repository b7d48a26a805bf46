// Each column's full type, read from the server as the edit-structure dialog
// reads its definitions, for the retype panel to start from.
import { useEffect, useState } from "react";
import { errorText } from "../../lib/bridge/errorText";
import type { DriverType } from "../../lib/bridge/types";
import type { ColumnDefinitions } from "../../lib/ddl/columnDefinitions";
import { fullColumnTypes, readDefinitions, readsDefinitions } from "./columnLoad";

interface ColumnTypes {
  // Null while the read runs; keyed by the columns' names on the server.
  types: ReadonlyMap<string, string> | null;
  definitions: ColumnDefinitions | undefined;
  // Why they could not be read; the catalog's type names stand in.
  error: string | null;
}

const READING: ColumnTypes = { types: null, definitions: undefined, error: null };
const CATALOG_NAMES: ColumnTypes = { types: new Map(), definitions: undefined, error: null };

// `readCount` counts the reads asked for: a new count reads the table again.
export function useColumnTypes(connectionId: string, driver: DriverType | undefined, database: string, table: string, readCount: number): ColumnTypes {
  const reads = driver !== undefined && readsDefinitions(driver);
  const [state, setState] = useState<ColumnTypes>(reads ? READING : CATALOG_NAMES);
  useEffect(() => {
    if (driver === undefined || !readsDefinitions(driver)) return;
    let current = true;
    const read = async (): Promise<ColumnTypes> => {
      try {
        const definitions = await readDefinitions(connectionId, driver, database, table);
        return { types: definitions ? fullColumnTypes(driver, definitions) : new Map(), definitions, error: null };
      } catch (reason) {
        return { types: new Map(), definitions: undefined, error: errorText(reason) };
      }
    };
    void read().then((next) => {
      if (current) setState(next);
    });
    return () => {
      current = false;
    };
  }, [connectionId, driver, database, table, readCount]);
  return state;
}
