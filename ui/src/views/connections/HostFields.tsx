// The host, port and login fields the server drivers share.
import { LOOPBACK_HOST } from "../../lib/connections/uri";
import type { DriverType } from "../../lib/bridge/types";
import { AdvancedOptions } from "./AdvancedOptions";
import type { RecordFieldsProps } from "./fieldProps";
import { Field, NumberInput, TextInput, Toggle } from "./formFields";
import { portFromInput, withOptionalText } from "./formRecord";

const DATABASE_PLACEHOLDERS: Partial<Record<DriverType, string>> = {
  mysql: "my_database",
  mariadb: "my_database",
  tidb: "my_database",
  postgres: "postgres",
  cockroachdb: "postgres",
  redis: "0",
  sqlserver: "master",
};

// Host, port and login, shared by the server drivers and by Oracle.
export function ServerFields({ record, onChange, userPlaceholder, userNote }: RecordFieldsProps & { userPlaceholder: string; userNote?: string }) {
  return (
    <>
      <div className="grid grid-cols-[1fr_7rem] gap-3">
        <Field label="Host">
          <TextInput name="host" value={record.host} placeholder={LOOPBACK_HOST} onChange={(host) => onChange((r) => ({ ...r, host }))} />
        </Field>
        <Field label="Port">
          <NumberInput name="port" value={record.port} onChange={(text) => onChange((r) => ({ ...r, port: portFromInput(text) }))} />
        </Field>
      </div>
      <div className="grid grid-cols-2 gap-3">
        <Field label="Username" note={userNote}>
          <TextInput name="username" value={record.username} placeholder={userPlaceholder} plain onChange={(username) => onChange((r) => ({ ...r, username }))} />
        </Field>
        <Field label="Password">
          <TextInput name="password" value={record.password} placeholder="••••••••" masked onChange={(password) => onChange((r) => ({ ...r, password }))} />
        </Field>
      </div>
    </>
  );
}

export function HostFields({ record, onChange, advancedOpen, onToggleAdvanced }: RecordFieldsProps & { advancedOpen: boolean; onToggleAdvanced(): void }) {
  const redis = record.driver === "redis";
  return (
    <>
      <ServerFields
        record={record}
        onChange={onChange}
        userPlaceholder={redis ? "ACL user (Redis 6+)" : "root"}
        userNote={redis ? "(optional)" : undefined}
      />
      <Field label={redis ? "Database (0–15)" : "Database"} note={redis ? undefined : "(optional)"}>
        <TextInput
          name="database"
          value={record.database ?? ""}
          placeholder={DATABASE_PLACEHOLDERS[record.driver]}
          onChange={(database) => onChange((r) => withOptionalText(r, "database", database))}
        />
      </Field>
      <Toggle label="Advanced options" open={advancedOpen} onClick={onToggleAdvanced} />
      {advancedOpen && <AdvancedOptions record={record} onChange={onChange} />}
    </>
  );
}
