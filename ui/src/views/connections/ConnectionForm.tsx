// The dialog that makes or edits a saved connection: the driver's fields, the
// test and the save, with a record the core would refuse stopped here.
import { Loader2, X, Zap } from "lucide-react";
import { useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { connectionProblem } from "../../lib/connections/connectionChecks";
import { driverInfo } from "../../lib/drivers";
import type { DriverType } from "../../lib/bridge/types";
import { buildMongoUri, defaultMongoFields, type MongoUriFields } from "../../lib/connections/uri";
import { useConnectionStore, type SavedConnection } from "../../stores/connectionStore";
import { DriverGrid } from "./DriverGrid";
import { DynamoFields } from "./DynamoFields";
import { Field, TextInput } from "./formFields";
import {
  chooseDriver,
  fieldsFromConnectionString,
  initialMongoFields,
  initialMongoMode,
  newRecord,
  recordForSubmit,
  withOptionalText,
  type MongoMode,
} from "./formRecord";
import { HostFields } from "./HostFields";
import { MongoFields } from "./MongoFields";
import { OracleFields } from "./OracleFields";
import { SqliteFields } from "./SqliteFields";
import { TestResult, type TestOutcome } from "./TestResult";

interface ConnectionFormProps {
  // The record to edit; none for a new connection.
  record?: SavedConnection | null;
  onClose(): void;
}

const NAME_PLACEHOLDERS: Partial<Record<DriverType, string>> = {
  mongodb: "My Atlas Cluster",
  sqlite: "My Local Database",
  redis: "My Redis Server",
};

function FooterButton({ onClick, disabled, primary, children }: { onClick(): void; disabled?: boolean; primary?: boolean; children: ReactNode }) {
  const look = primary
    ? "bg-[var(--t-accent)] text-white hover:bg-[var(--t-accent-hover)]"
    : "border border-[var(--t-border)] text-zinc-300 hover:bg-[var(--t-surface-hover)]";
  return (
    <button type="button" onClick={onClick} disabled={disabled} className={`flex items-center gap-1.5 rounded-md px-3 py-1.5 text-[12px] font-medium disabled:cursor-not-allowed disabled:opacity-50 ${look}`}>
      {children}
    </button>
  );
}

export function ConnectionForm({ record: initial, onClose }: ConnectionFormProps) {
  const editing = initial != null;
  const [record, setRecord] = useState<SavedConnection>(() => (initial ? { ...initial } : newRecord()));
  const [mongoMode, setMongoMode] = useState<MongoMode>(() => initialMongoMode(initial));
  const [mongoFields, setMongoFields] = useState<MongoUriFields>(() => initialMongoFields(initial));
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [testing, setTesting] = useState(false);
  const [outcome, setOutcome] = useState<TestOutcome | null>(null);
  const addSaved = useConnectionStore((state) => state.addSaved);
  const updateSaved = useConnectionStore((state) => state.updateSaved);
  const testConnection = useConnectionStore((state) => state.testConnection);

  const change = (update: (r: SavedConnection) => SavedConnection) => setRecord(update);

  const choose = (driver: DriverType) => {
    setRecord((r) => chooseDriver(r, driver));
    if (driver === "mongodb") {
      setMongoMode("fields");
      setMongoFields(defaultMongoFields());
    }
    setAdvancedOpen(false);
    setOutcome(null);
  };

  // A record the core should not be handed is refused where the test's
  // reply would show.
  const refused = (submitted: SavedConnection): boolean => {
    const problem = connectionProblem(submitted);
    if (problem !== null) setOutcome({ ok: false, message: problem });
    return problem !== null;
  };

  const runTest = async () => {
    const submitted = recordForSubmit(record, mongoMode, mongoFields);
    if (refused(submitted)) return;
    setTesting(true);
    setOutcome(null);
    try {
      const message = await testConnection(submitted);
      setOutcome({ ok: true, message: String(message) });
    } catch (reason) {
      setOutcome({ ok: false, message: String(reason) });
    } finally {
      setTesting(false);
    }
  };

  const save = () => {
    const submitted = recordForSubmit(record, mongoMode, mongoFields);
    if (refused(submitted)) return;
    if (editing) updateSaved(submitted);
    else addSaved(submitted);
    onClose();
  };

  const driverFields = () => {
    if (driverInfo(record.driver).hostForm) {
      return <HostFields record={record} onChange={change} advancedOpen={advancedOpen} onToggleAdvanced={() => setAdvancedOpen((open) => !open)} />;
    }
    switch (record.driver) {
      case "oracle":
        return <OracleFields record={record} onChange={change} />;
      case "sqlite":
        return <SqliteFields record={record} onChange={change} />;
      case "dynamodb":
        return <DynamoFields record={record} onChange={change} />;
      case "mongodb":
        return (
          <MongoFields
            record={record}
            onChange={change}
            mode={mongoMode}
            fields={mongoFields}
            onFieldsChange={setMongoFields}
            onShowString={() => {
              setRecord((r) => ({ ...r, connectionString: buildMongoUri(mongoFields) }));
              setMongoMode("string");
            }}
            onShowFields={() => {
              setMongoFields((fields) => fieldsFromConnectionString(fields, record.connectionString));
              setMongoMode("fields");
            }}
          />
        );
      default:
        return null;
    }
  };

  const title = editing ? "Edit Connection" : "New Connection";
  return createPortal(
    <div
      className="animate-fade-in fixed inset-0 z-[900] flex items-center justify-center bg-black/60"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div role="dialog" aria-label={title} className="animate-scale-in flex max-h-[90vh] w-[560px] max-w-[95vw] flex-col rounded-lg border border-[var(--t-border)] bg-[var(--t-bg-deep)] shadow-2xl">
        <div className="flex h-11 shrink-0 items-center justify-between border-b border-[var(--t-border-subtle)] px-4">
          <h2 className="text-sm font-semibold text-zinc-100">{title}</h2>
          <button type="button" title="Close" aria-label="Close" onClick={onClose} className="rounded p-1 text-zinc-500 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200">
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto p-4">
          <DriverGrid driver={record.driver} onChoose={choose} />
          <div className="grid grid-cols-2 gap-3">
            <Field label="Connection Name">
              <TextInput name="name" autoFocus value={record.name} placeholder={NAME_PLACEHOLDERS[record.driver] ?? "My Database"} onChange={(name) => change((r) => ({ ...r, name }))} />
            </Field>
            <Field label="Group" note="(optional)">
              <TextInput name="group" value={record.group ?? ""} placeholder="Production" onChange={(group) => change((r) => withOptionalText(r, "group", group))} />
            </Field>
          </div>
          <div className="flex flex-col gap-3">{driverFields()}</div>
          {outcome && <TestResult outcome={outcome} />}
        </div>
        <div className="flex shrink-0 items-center justify-between border-t border-[var(--t-border-subtle)] px-4 py-3">
          <FooterButton onClick={() => void runTest()} disabled={testing}>
            {testing ? <Loader2 className="h-3.5 w-3.5 animate-spin" /> : <Zap className="h-3.5 w-3.5" />}
            {testing ? "Testing…" : "Test Connection"}
          </FooterButton>
          <div className="flex gap-2">
            <FooterButton onClick={onClose}>Cancel</FooterButton>
            <FooterButton primary onClick={save} disabled={record.name.trim() === ""}>
              {editing ? "Save Changes" : "Save Connection"}
            </FooterButton>
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
