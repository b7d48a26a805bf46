// Imported by the entry right after its start mark, so this runs before
// React and the views are evaluated: each file's open goes to the core while
// they are, and the stores, which open it again (lib/bridge/shell.ts keeps one
// open per file), find it open and send their read at once instead of a round
// trip later.
import { openConnectionsFile, openSavedQueriesFile } from "./stores/storeFiles";

// A failed open is the stores' to report, when they open the file in turn.
void openConnectionsFile().catch(() => undefined);
void openSavedQueriesFile().catch(() => undefined);
