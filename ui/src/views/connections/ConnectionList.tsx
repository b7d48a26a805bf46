// The saved connections in their groups, with the rows out of sight drawn a
// frame after the first, and the question before one is removed.
import { useState } from "react";
import { Plus } from "lucide-react";
import { useListFrameOut } from "../../lib/startup/firstFrame";
import { useConnectionStore, type SavedConnection } from "../../stores/connectionStore";
import { closeConnection, openConnectionFromList, removeConnection } from "./connectionActions";
import { mayCloseConnection } from "../tabs/closingTabs";
import { ConnectionGroup } from "./ConnectionGroup";
import { ConnectionNotices } from "./ConnectionNotices";
import { ConnectionRow } from "./ConnectionRow";
import { RemoveQuestion } from "./RemoveQuestion";
import { firstRows, groupConnections } from "./grouping";
import { useLatencyPoller } from "./useLatencyPoller";
import { useConnectionHealthStore } from "../../stores/connectionHealthStore";

// The box shows at most 256 px of rows, a row being about 48 px high: the
// rows the first frame draws fill it with room to spare, and the rest, out
// of sight below, follow a frame later.
const FIRST_FRAME_ROWS = 8;

interface ConnectionListProps {
  onEdit(record: SavedConnection): void;
}

function EmptyList() {
  return (
    <div className="flex flex-col items-center gap-1 px-4 py-6 text-center text-zinc-500">
      <Plus className="mb-1 h-5 w-5" />
      <span className="text-xs font-medium text-zinc-400">No connections</span>
      <span className="text-[11px]">Add your first connection to get started</span>
    </div>
  );
}

interface RowsProps {
  records: SavedConnection[];
  onEdit(record: SavedConnection): void;
  onRemove(record: SavedConnection): void;
}

function Rows({ records, onEdit, onRemove }: RowsProps) {
  const latencies = useConnectionHealthStore((state) => state.latencies);
  const unanswered = useConnectionHealthStore((state) => state.unanswered);
  const activeIds = useConnectionStore((state) => state.activeIds);
  const focusedId = useConnectionStore((state) => state.focusedId);
  const isConnecting = useConnectionStore((state) => state.isConnecting);
  const connectingIds = useConnectionStore((state) => state.connectingIds);
  const setFocused = useConnectionStore((state) => state.setFocused);
  return records.map((record) => {
    const isOpen = activeIds.includes(record.id);
    return (
      <ConnectionRow
        key={record.id}
        record={record}
        isOpen={isOpen}
        isFocused={focusedId === record.id}
        isConnecting={isConnecting}
        connectingHere={connectingIds.includes(record.id)}
        latencyMs={latencies.get(record.id)}
        unanswered={unanswered.get(record.id)}
        onOpen={() => (isOpen ? setFocused(record.id) : openConnectionFromList(record))}
        onConnect={() => openConnectionFromList(record)}
        onDisconnect={() => {
          if (mayCloseConnection(record.id)) void closeConnection(record.id);
        }}
        onEdit={() => onEdit(record)}
        onRemove={() => onRemove(record)}
      />
    );
  });
}

export function ConnectionList({ onEdit }: ConnectionListProps) {
  const saved = useConnectionStore((state) => state.saved);
  const activeIds = useConnectionStore((state) => state.activeIds);
  useLatencyPoller(activeIds);
  const grouped = groupConnections(saved);
  const { ungrouped, groups } = useListFrameOut() ? grouped : firstRows(grouped, FIRST_FRAME_ROWS);
  // The connection whose removal waits for the user's answer.
  const [removing, setRemoving] = useState<SavedConnection | null>(null);
  const answerRemove = (remove: boolean) => {
    const record = removing;
    setRemoving(null);
    if (remove && record && mayCloseConnection(record.id)) void removeConnection(record);
  };
  return (
    <div data-testid="connection-list" className="shrink-0">
      <div className="steady-scrollbar max-h-64 overflow-y-auto px-1.5 py-1">
        {saved.length === 0 ? (
          <EmptyList />
        ) : (
          <>
            <Rows records={ungrouped} onEdit={onEdit} onRemove={setRemoving} />
            {groups.map((group, index) => (
              <ConnectionGroup key={group.name} name={group.name} count={grouped.groups[index].records.length}>
                <Rows records={group.records} onEdit={onEdit} onRemove={setRemoving} />
              </ConnectionGroup>
            ))}
          </>
        )}
      </div>
      <ConnectionNotices />
      {removing && <RemoveQuestion name={removing.name} onAnswer={answerRemove} />}
    </div>
  );
}
