// The folded options of the server drivers: the application name and SQL
// Server's encryption choices.
import { driverInfo } from "../../lib/drivers";
import type { RecordFieldsProps } from "./fieldProps";
import { Field, Select, Switch, TextInput, type Option } from "./formFields";
import { withOptionalText } from "./formRecord";

const MYSQL_SSL_MODES: readonly Option[] = [
  { value: "disabled", label: "Disabled" },
  { value: "preferred", label: "Preferred (default)" },
  { value: "required", label: "Required" },
  { value: "verify_ca", label: "Verify CA" },
  { value: "verify_identity", label: "Verify Identity" },
];

const POSTGRES_SSL_MODES: readonly Option[] = [
  { value: "disable", label: "Disable" },
  { value: "allow", label: "Allow" },
  { value: "prefer", label: "Prefer (default)" },
  { value: "require", label: "Require" },
  { value: "verify-ca", label: "Verify CA" },
  { value: "verify-full", label: "Verify Full" },
];

const ENCRYPT_MODES: readonly Option[] = [
  { value: "optional", label: "Optional (default)" },
  { value: "required", label: "Required" },
  { value: "off", label: "Off" },
];

// A key of this panel is written only when its control changes.
function AppNameField({ record, onChange }: RecordFieldsProps) {
  return (
    <Field label="Application Name" note="(optional)">
      <TextInput name="appName" value={record.appName ?? ""} placeholder="ostrel" onChange={(appName) => onChange((r) => withOptionalText(r, "appName", appName))} />
    </Field>
  );
}

function SqlServerOptions({ record, onChange }: RecordFieldsProps) {
  // A stored record without the key has its certificate verified by the driver.
  const trusted = record.trustServerCertificate === true;
  return (
    <>
      <Field label="Instance Name" note="(optional)" hint="Leave blank for the default instance.">
        <TextInput name="instanceName" value={record.instanceName ?? ""} placeholder="SQLEXPRESS" onChange={(name) => onChange((r) => withOptionalText(r, "instanceName", name))} />
      </Field>
      <Field label="Encryption">
        <Select name="encrypt" value={record.encrypt ?? "optional"} options={ENCRYPT_MODES} onChange={(encrypt) => onChange((r) => ({ ...r, encrypt }))} />
      </Field>
      <AppNameField record={record} onChange={onChange} />
      <div className="flex flex-col gap-1">
        <span className="text-[11px] font-medium text-zinc-400">Trust Server Certificate</span>
        <Switch
          checked={trusted}
          label="Trust without chain validation"
          note={trusted ? undefined : "(requires valid cert)"}
          onChange={() => onChange((r) => ({ ...r, trustServerCertificate: !trusted }))}
        />
      </div>
    </>
  );
}

export function AdvancedOptions({ record, onChange }: RecordFieldsProps) {
  const { driver } = record;
  const { family } = driverInfo(driver);
  let content = null;
  if (family === "mysql") {
    content = (
      <Field label="SSL Mode">
        <Select name="sslMode" value={record.sslMode ?? "preferred"} options={MYSQL_SSL_MODES} onChange={(sslMode) => onChange((r) => ({ ...r, sslMode }))} />
      </Field>
    );
  } else if (family === "postgres") {
    content = (
      <>
        <Field label="SSL Mode">
          <Select name="sslMode" value={record.sslMode ?? "prefer"} options={POSTGRES_SSL_MODES} onChange={(sslMode) => onChange((r) => ({ ...r, sslMode }))} />
        </Field>
        <AppNameField record={record} onChange={onChange} />
      </>
    );
  } else if (driver === "sqlserver") {
    content = <SqlServerOptions record={record} onChange={onChange} />;
  }
  return <div className="flex flex-col gap-3 rounded-md border border-[var(--t-border-subtle)] p-3">{content}</div>;
}
