// The database a new query tab of an open connection starts in. Where the
// tree's databases are schemas, the connection's saved database (the one it
// opened) names none of them, and a tab sent with it would run in a schema
// that does not exist: such a tab starts in "public" when the tree lists it,
// else with no database, so that the server's own search path applies.
import { driverInfo } from "../lib/drivers";
import type { DriverType } from "../lib/bridge/types";
import { useConnectionStore } from "./connectionStore";
import { useSchemaStore } from "./schemaStore";

const DEFAULT_SCHEMA = "public";

export function startingDatabase(driver: DriverType | undefined, database: string | undefined, schemaNames: readonly string[]): string | undefined {
  if (!database || !driverInfo(driver).databasesAreSchemas || schemaNames.includes(database)) return database;
  return schemaNames.includes(DEFAULT_SCHEMA) ? DEFAULT_SCHEMA : undefined;
}

export function queryTabDatabase(connectionId: string, database: string | undefined): string | undefined {
  const driver = useConnectionStore.getState().activeConfigs[connectionId]?.driver;
  const names = useSchemaStore.getState().getNodes(connectionId).map((node) => node.name);
  return startingDatabase(driver, database, names);
}
