// The MongoDB panel of the connection form: a connection string typed whole,
// or built from fields, with the URI it makes shown to copy.
import { Copy, Link, SlidersHorizontal } from "lucide-react";
import type { ReactNode } from "react";
import {
  buildMongoUri,
  LOOPBACK_HOST,
  maskUriCredentials,
  MONGO_DEFAULT_PORT,
  type MongoUriFields,
} from "../../lib/connections/uri";
import type { RecordFieldsProps } from "./fieldProps";
import { MongoUriFieldsForm } from "./MongoUriFieldsForm";
import { Field, TextArea } from "./formFields";
import type { MongoMode } from "./formRecord";
import { useCopyFeedback } from "../common/useCopyFeedback";

const URI_PLACEHOLDER = [
  "mongodb+srv://user:password@cluster0.example.mongodb.net/mydb",
  "or",
  `mongodb://${LOOPBACK_HOST}:${MONGO_DEFAULT_PORT}`,
].join("\n");

interface MongoFieldsProps extends RecordFieldsProps {
  mode: MongoMode;
  fields: MongoUriFields;
  onFieldsChange(fields: MongoUriFields): void;
  onShowString(): void;
  onShowFields(): void;
}

function ModeButton({ active, onClick, icon, children }: { active: boolean; onClick(): void; icon: ReactNode; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={`flex flex-1 items-center justify-center gap-1.5 rounded-md border px-2 py-1.5 text-[12px] ${
        active ? "border-[var(--t-accent)] bg-[var(--t-accent)]/15 text-zinc-100" : "border-[var(--t-border)] text-zinc-400 hover:bg-[var(--t-surface-hover)]"
      }`}
    >
      {icon}
      {children}
    </button>
  );
}

function CopyButton({ text, label, copiedLabel }: { text: string; label: string; copiedLabel: string }) {
  const [copied, copy] = useCopyFeedback();
  return (
    <button
      type="button"
      disabled={text.trim() === ""}
      onClick={() => copy(text)}
      className="flex shrink-0 items-center gap-1 rounded px-1.5 py-0.5 text-[11px] whitespace-nowrap text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-100 disabled:opacity-40"
    >
      <Copy className="h-3 w-3" />
      {copied ? copiedLabel : label}
    </button>
  );
}

function ConnectionStringMode({ record, onChange }: RecordFieldsProps) {
  const text = record.connectionString ?? "";
  return (
    <>
      <Field label="MongoDB URI">
        <TextArea name="connectionString" value={text} placeholder={URI_PLACEHOLDER} onChange={(connectionString) => onChange((r) => ({ ...r, connectionString }))} />
      </Field>
      <div className="flex items-start justify-between gap-3">
        <p className="text-[11px] text-zinc-500">
          Atlas: Open your cluster → Connect → Drivers → copy the URI and replace {"<password>"} with your real password.
        </p>
        <CopyButton text={text} label="Copy URI" copiedLabel="Copied!" />
      </div>
    </>
  );
}

function GeneratedUri({ fields }: { fields: MongoUriFields }) {
  const uri = buildMongoUri(fields);
  return (
    <div className="rounded-md border border-[var(--t-border-subtle)] bg-black/30 p-2.5">
      <div className="mb-1 flex items-center justify-between">
        <span className="text-[11px] font-medium text-zinc-400">Generated URI</span>
        <CopyButton text={uri} label="Copy" copiedLabel="Copied" />
      </div>
      <code data-testid="generated-uri" className="block font-mono text-[11px] break-all text-zinc-300">
        {maskUriCredentials(uri)}
      </code>
    </div>
  );
}

export function MongoFields(props: MongoFieldsProps) {
  const { mode } = props;
  return (
    <>
      <div className="flex gap-2">
        <ModeButton active={mode === "string"} onClick={props.onShowString} icon={<Link className="h-3.5 w-3.5" />}>
          Connection String
        </ModeButton>
        <ModeButton active={mode === "fields"} onClick={props.onShowFields} icon={<SlidersHorizontal className="h-3.5 w-3.5" />}>
          Fill In Fields
        </ModeButton>
      </div>
      {mode === "string" ? (
        <ConnectionStringMode record={props.record} onChange={props.onChange} />
      ) : (
        <>
          <MongoUriFieldsForm fields={props.fields} onChange={props.onFieldsChange} />
          <GeneratedUri fields={props.fields} />
        </>
      )}
    </>
  );
}
