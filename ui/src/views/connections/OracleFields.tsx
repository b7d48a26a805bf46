// The Oracle panel: a connection can be saved, and the notice says this
// build cannot connect to it yet.
import type { RecordFieldsProps } from "./fieldProps";
import { Field, TextInput } from "./formFields";
import { withOptionalText } from "./formRecord";
import { ServerFields } from "./HostFields";

function OracleNotice() {
  return (
    <div className="rounded-md border border-amber-500/30 bg-amber-500/5 p-3 text-[11px] leading-relaxed text-zinc-400">
      <h3 className="mb-1 text-[12px] font-semibold text-amber-400">Oracle — Coming Soon</h3>
      <p>Oracle support requires the Oracle Instant Client (OCI), a proprietary native library distributed by Oracle Corporation.</p>
      <p className="mt-1">
        Full support — including DDL browsing, query execution, and row editing — is planned for a future release. You can still save the connection config now.
      </p>
    </div>
  );
}

export function OracleFields({ record, onChange }: RecordFieldsProps) {
  return (
    <>
      <OracleNotice />
      <p className="text-[11px] text-zinc-500">Fill in connection details to save for later:</p>
      <ServerFields record={record} onChange={onChange} userPlaceholder="system" />
      <Field label="Service Name / SID">
        <TextInput name="database" value={record.database ?? ""} placeholder="ORCL" onChange={(database) => onChange((r) => withOptionalText(r, "database", database))} />
      </Field>
    </>
  );
}
