// The left column: the saved connections, and beneath them, while any
// connection is open, the search and one object tree per open connection.
import { Plus } from "lucide-react";
import { Suspense, useState } from "react";
import { useConnectionStore, type SavedConnection } from "../../stores/connectionStore";
import { ConnectionList } from "../connections/ConnectionList";
import { ConnectionForm, OpenConnections } from "../deferredViews";

interface FormState {
  open: boolean;
  record: SavedConnection | null;
}

export function Sidebar() {
  const [form, setForm] = useState<FormState>({ open: false, record: null });
  // Both live as long as the sidebar: a connection that closes and opens
  // again keeps its fold, and the search survives the last connection closing.
  const [hidden, setHidden] = useState<ReadonlySet<string>>(() => new Set());
  const [search, setSearch] = useState("");
  const anyOpen = useConnectionStore((state) => state.activeIds.length > 0);

  // The form shows and keeps the password: it opens with the record whole.
  const edit = (record: SavedConnection) => {
    void useConnectionStore
      .getState()
      .credentialed(record)
      .then((whole) => setForm({ open: true, record: whole }));
  };

  const toggleHidden = (id: string) =>
    setHidden((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });

  return (
    <aside className="flex w-64 shrink-0 flex-col border-r border-[var(--t-border)] bg-[var(--t-bg-deep)]">
      <div className="flex h-9 shrink-0 items-center justify-between px-3">
        <span className="text-[11px] font-semibold tracking-wider text-zinc-500 [font-variant:small-caps]">Connections</span>
        <button
          type="button"
          title="New Connection"
          className="flex h-6 w-6 items-center justify-center rounded text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-[var(--t-accent)]"
          onClick={() => setForm({ open: true, record: null })}
        >
          <Plus className="h-4 w-4" />
        </button>
      </div>
      <ConnectionList onEdit={edit} />
      {/* Until its chunk is in, each shows nothing; apart, so the form's
          wait never hides the trees. */}
      <Suspense fallback={null}>
        {anyOpen && <OpenConnections hidden={hidden} onToggleHidden={toggleHidden} search={search} onSearch={setSearch} />}
      </Suspense>
      <Suspense fallback={null}>
        {form.open && <ConnectionForm record={form.record} onClose={() => setForm({ open: false, record: null })} />}
      </Suspense>
    </aside>
  );
}
