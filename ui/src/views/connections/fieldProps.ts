// The props every driver panel of the connection form takes, apart so the
// panels need not import one another.
import type { SavedConnection } from "../../stores/connectionStore";

// What every driver panel gets: the record and a way to change it.
export interface RecordFieldsProps {
  record: SavedConnection;
  onChange(update: (record: SavedConnection) => SavedConnection): void;
}
