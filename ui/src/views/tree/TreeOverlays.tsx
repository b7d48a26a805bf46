// The ER diagram and the table dialogs a tree opens, one at a time.
import type { DriverType } from "../../lib/bridge/types";
import { ErDiagram } from "../er/ErDiagram";
import { CreateTableDialog } from "../tables/CreateTableDialog";
import { DropTruncateDialog } from "../tables/DropTruncateDialog";
import { EditStructureDialog } from "../tables/EditStructureDialog";
import { RenameTableDialog } from "../tables/RenameTableDialog";

type TableDialogKind = "drop" | "truncate" | "rename" | "edit";

export type TreeOverlay =
  | { kind: "erDiagram"; database: string }
  | { kind: "create"; database: string }
  | { kind: TableDialogKind; database: string; table: string };

interface TreeOverlaysProps {
  connectionId: string;
  driver: DriverType;
  overlay: TreeOverlay | null;
  onClose: () => void;
}

export function TreeOverlays({ connectionId, driver, overlay, onClose }: TreeOverlaysProps) {
  if (overlay === null) return null;
  const common = { connectionId, driver, database: overlay.database, onClose };
  switch (overlay.kind) {
    case "erDiagram":
      return <ErDiagram connectionId={connectionId} database={overlay.database} onClose={onClose} />;
    case "create":
      return <CreateTableDialog {...common} />;
    case "drop":
    case "truncate":
      return <DropTruncateDialog {...common} tableName={overlay.table} operation={overlay.kind} />;
    case "rename":
      return <RenameTableDialog {...common} tableName={overlay.table} />;
    case "edit":
      return <EditStructureDialog {...common} tableName={overlay.table} />;
  }
}
