// The fields a MongoDB connection string is built from, apart from the panel
// that switches between them and a string typed whole.
import { useState } from "react";
import { LOOPBACK_HOST, MONGO_AUTH_MECHANISMS, MONGO_DEFAULT_PORT, MONGO_SCHEME, MONGO_SRV_SCHEME, type MongoUriFields } from "../../lib/connections/uri";
import { Field, Select, Switch, TextInput, Toggle } from "./formFields";

const MECHANISMS = MONGO_AUTH_MECHANISMS.map((mechanism) => ({ value: mechanism, label: mechanism }));

interface Props {
  fields: MongoUriFields;
  onChange(fields: MongoUriFields): void;
}

function SchemeChoice({ fields, onChange }: Props) {
  return (
    <Field label="Scheme" hint={fields.scheme === MONGO_SRV_SCHEME ? "SRV handles host discovery automatically — port is not needed." : undefined}>
      <div className="flex gap-2">
        {([MONGO_SCHEME, MONGO_SRV_SCHEME] as const).map((scheme) => (
          <button
            key={scheme}
            type="button"
            aria-pressed={fields.scheme === scheme}
            onClick={() => onChange({ ...fields, scheme })}
            className={`rounded-md border px-2.5 py-1 font-mono text-[11px] ${
              fields.scheme === scheme ? "border-[var(--t-accent)] bg-[var(--t-accent)]/15 text-zinc-100" : "border-[var(--t-border)] text-zinc-400 hover:bg-[var(--t-surface-hover)]"
            }`}
          >
            {scheme}
          </button>
        ))}
      </div>
    </Field>
  );
}

function AdvancedMongoOptions({ fields, onChange }: Props) {
  return (
    <div className="flex flex-col gap-3 rounded-md border border-[var(--t-border-subtle)] p-3">
      <Field label="Replica Set Name" note="(optional)">
        <TextInput name="replicaSet" value={fields.replicaSet} placeholder="rs0" onChange={(replicaSet) => onChange({ ...fields, replicaSet })} />
      </Field>
      {fields.scheme === MONGO_SCHEME && (
        <div className="flex flex-col gap-2">
          <span className="text-[11px] font-medium text-zinc-400">TLS / SSL</span>
          <Switch checked={fields.tls} label="Enable TLS/SSL" onChange={(tls) => onChange({ ...fields, tls })} />
          {fields.tls && (
            <Switch checked={fields.tlsAllowInvalid} label="Allow invalid certificates" note="(insecure)" onChange={(tlsAllowInvalid) => onChange({ ...fields, tlsAllowInvalid })} />
          )}
        </div>
      )}
    </div>
  );
}

export function MongoUriFieldsForm({ fields, onChange }: Props) {
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const srv = fields.scheme === MONGO_SRV_SCHEME;
  const set = <K extends keyof MongoUriFields>(key: K) => (value: MongoUriFields[K]) => onChange({ ...fields, [key]: value });
  return (
    <>
      <SchemeChoice fields={fields} onChange={onChange} />
      <Field label={srv ? "Hostname" : "Host(s)"} hint={srv ? undefined : "Comma-separate for replica sets: host1:27017,host2:27017"}>
        <TextInput name="hosts" value={fields.hosts} placeholder={srv ? "cluster0.example.mongodb.net" : `${LOOPBACK_HOST}:${MONGO_DEFAULT_PORT}`} onChange={set("hosts")} />
      </Field>
      <div className="grid grid-cols-2 gap-3">
        <Field label="Username">
          <TextInput name="username" plain value={fields.username} placeholder="admin" onChange={set("username")} />
        </Field>
        <Field label="Password">
          <TextInput name="password" masked value={fields.password} placeholder="••••••••" onChange={set("password")} />
        </Field>
      </div>
      <div className="grid grid-cols-2 gap-3">
        <Field label="Auth Source">
          <TextInput name="authSource" value={fields.authSource} placeholder="admin" onChange={set("authSource")} />
        </Field>
        <Field label="Auth Mechanism">
          <Select name="authMechanism" value={fields.authMechanism} options={MECHANISMS} onChange={set("authMechanism")} />
        </Field>
      </div>
      <Field label="Default Database" note="(optional)">
        <TextInput name="mongoDatabase" value={fields.database} placeholder="mydb" onChange={set("database")} />
      </Field>
      <Toggle label="Advanced options" open={advancedOpen} onClick={() => setAdvancedOpen((open) => !open)} />
      {advancedOpen && <AdvancedMongoOptions fields={fields} onChange={onChange} />}
    </>
  );
}
