// The DynamoDB panel of the connection form: region, endpoint and keys.
import { DYNAMO_SERVICE_DOMAIN, LOOPBACK_HOST } from "../../lib/connections/uri";
import type { RecordFieldsProps } from "./fieldProps";
import { Code, Field, NumberInput, Note, Select, TextInput } from "./formFields";
import { DEFAULT_DYNAMO_REGION, portFromInput, withOptionalText } from "./formRecord";

const REGIONS = [
  "us-east-1", "us-east-2", "us-west-1", "us-west-2", "eu-west-1", "eu-west-2", "eu-west-3", "eu-central-1",
  "eu-north-1", "ap-southeast-1", "ap-southeast-2", "ap-northeast-1", "ap-northeast-2", "ap-south-1", "sa-east-1",
  "ca-central-1",
].map((region) => ({ value: region, label: region }));

const LOCAL_PORT = 8000;

// The endpoint field stays empty while the record points at the vendor's own
// endpoint.
export function endpointShown(host: string): string {
  return host.trim() !== "" && !host.includes(DYNAMO_SERVICE_DOMAIN) ? host : "";
}

export const endpointStored = (text: string): string => (text === "" ? DYNAMO_SERVICE_DOMAIN : text);

export function DynamoFields({ record, onChange }: RecordFieldsProps) {
  return (
    <>
      <div className="grid grid-cols-2 gap-3">
        <Field label="Access Key ID">
          <TextInput name="username" plain value={record.username} placeholder="AKIAIOSFODNN7EXAMPLE" onChange={(username) => onChange((r) => ({ ...r, username }))} />
        </Field>
        <Field label="Secret Access Key">
          <TextInput name="password" masked value={record.password} placeholder="••••••••••••••••" onChange={(password) => onChange((r) => ({ ...r, password }))} />
        </Field>
      </div>
      <Field label="Region">
        <Select name="region" value={record.database || DEFAULT_DYNAMO_REGION} options={REGIONS} onChange={(database) => onChange((r) => ({ ...r, database }))} />
      </Field>
      <Field label="Session Token" note="(optional, for temporary credentials)">
        <TextInput
          name="sessionToken"
          masked
          value={record.connectionString ?? ""}
          placeholder="Leave blank for permanent credentials"
          onChange={(token) => onChange((r) => withOptionalText(r, "connectionString", token))}
        />
      </Field>
      <div className="grid grid-cols-[1fr_7rem] gap-3">
        <Field
          label="Custom Endpoint"
          note="(optional, for DynamoDB Local)"
          hint={
            <>
              Leave blank to connect to real AWS. Set to <Code>{`${LOOPBACK_HOST}:${LOCAL_PORT}`}</Code> for DynamoDB Local.
            </>
          }
        >
          <TextInput name="endpoint" value={endpointShown(record.host)} placeholder={LOOPBACK_HOST} onChange={(text) => onChange((r) => ({ ...r, host: endpointStored(text) }))} />
        </Field>
        <Field label="Port">
          <NumberInput name="port" value={record.port === 0 ? LOCAL_PORT : record.port} placeholder="8000" onChange={(text) => onChange((r) => ({ ...r, port: portFromInput(text) }))} />
        </Field>
      </div>
      <Note>DynamoDB is a NoSQL key-value store. Use PartiQL in the query editor, or browse tables directly. Schema-altering operations are not applicable.</Note>
    </>
  );
}
