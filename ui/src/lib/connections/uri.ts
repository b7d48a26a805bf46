// Connection-URI helpers: the MongoDB URI in both directions, the first-host
// split the form stores in `host`/`port`, and the credential test and masking
// every connection string goes through before it is shown or written.

// The loopback host the form starts with; the drivers read it as a local server.
export const LOOPBACK_HOST = "localhost";
export const MONGO_DEFAULT_PORT = 27017;
// Stored in a DynamoDB record's `host` to select the vendor's own endpoint;
// the DynamoDB driver reads exactly this text the same way.
export const DYNAMO_SERVICE_DOMAIN = "amazonaws.com";
export const DEFAULT_DYNAMO_REGION = "us-east-1";
// The port of a DynamoDB endpoint given as a bare host without one.
export const DYNAMO_LOCAL_PORT = 8000;

export const MONGO_SCHEME = "mongodb://";
export const MONGO_SRV_SCHEME = "mongodb+srv://";
type MongoScheme = typeof MONGO_SCHEME | typeof MONGO_SRV_SCHEME;

export const MONGO_AUTH_MECHANISMS = [
  "Default",
  "SCRAM-SHA-1",
  "SCRAM-SHA-256",
  "MONGODB-X509",
  "GSSAPI",
  "PLAIN",
  "None",
] as const;

export interface MongoUriFields {
  scheme: MongoScheme;
  hosts: string;
  username: string;
  password: string;
  authSource: string;
  authMechanism: string;
  replicaSet: string;
  tls: boolean;
  tlsAllowInvalid: boolean;
  database: string;
}

const DEFAULT_MONGO_HOSTS = `${LOOPBACK_HOST}:${MONGO_DEFAULT_PORT}`;

export function defaultMongoFields(): MongoUriFields {
  return {
    scheme: MONGO_SCHEME,
    hosts: DEFAULT_MONGO_HOSTS,
    username: "",
    password: "",
    authSource: "admin",
    authMechanism: "Default",
    replicaSet: "",
    tls: false,
    tlsAllowInvalid: false,
    database: "",
  };
}

function splitAtFirst(text: string, separator: string): [string, string | null] {
  const at = text.indexOf(separator);
  return at < 0 ? [text, null] : [text.slice(0, at), text.slice(at + separator.length)];
}

function splitAtLast(text: string, separator: string): [string | null, string] {
  const at = text.lastIndexOf(separator);
  return at < 0 ? [null, text] : [text.slice(0, at), text.slice(at + separator.length)];
}

// Everything the text says, or an empty record when a percent escape in the
// user name, password or database is malformed (callers then keep defaults).
// A text without a scheme is read whole, as a `mongodb://` URI.
export function parseMongoUri(text: string): Partial<MongoUriFields> {
  const scheme: MongoScheme = text.startsWith(MONGO_SRV_SCHEME) ? MONGO_SRV_SCHEME : MONGO_SCHEME;
  const rest = text.startsWith(scheme) ? text.slice(scheme.length) : text;
  const [credentials, hostPart] = splitAtLast(rest, "@");
  const [userText, passwordText] = credentials === null ? ["", null] : splitAtFirst(credentials, ":");
  const [beforeQuery, query] = splitAtFirst(hostPart, "?");
  const [hostsText, databaseText] = splitAtFirst(beforeQuery, "/");
  let username: string, password: string, database: string;
  try {
    username = decodeURIComponent(userText);
    password = decodeURIComponent(passwordText ?? "");
    database = decodeURIComponent(databaseText ?? "");
  } catch {
    return {};
  }
  const params = new URLSearchParams(query ?? "");
  const isTrue = (key: string) => params.get(key) === "true";
  return {
    scheme,
    hosts: hostsText === "" ? DEFAULT_MONGO_HOSTS : hostsText,
    username,
    password,
    database,
    replicaSet: params.get("replicaSet") ?? "",
    authSource: params.get("authSource") ?? "admin",
    authMechanism: params.get("authMechanism") ?? "Default",
    tls: isTrue("tls") || isTrue("ssl") || scheme === MONGO_SRV_SCHEME,
    tlsAllowInvalid: isTrue("tlsAllowInvalidCertificates") || isTrue("tlsInsecure"),
  };
}

function mongoParameters(fields: MongoUriFields): string[] {
  const params: string[] = [];
  if (fields.authSource !== "" && fields.authSource !== "admin") {
    params.push(`authSource=${encodeURIComponent(fields.authSource)}`);
  }
  if (fields.authMechanism !== "" && fields.authMechanism !== "Default") {
    params.push(`authMechanism=${fields.authMechanism}`);
  }
  if (fields.replicaSet !== "") params.push(`replicaSet=${encodeURIComponent(fields.replicaSet)}`);
  if (fields.tls && fields.scheme !== MONGO_SRV_SCHEME) {
    params.push("tls=true");
    if (fields.tlsAllowInvalid) params.push("tlsAllowInvalidCertificates=true");
  }
  return params;
}

export function buildMongoUri(fields: MongoUriFields): string {
  let uri: string = fields.scheme;
  if (fields.username !== "") {
    uri += `${encodeURIComponent(fields.username)}:${encodeURIComponent(fields.password)}@`;
  }
  uri += fields.hosts === "" ? DEFAULT_MONGO_HOSTS : fields.hosts;
  const params = mongoParameters(fields);
  // Options follow the path, so they need its "/" even when no database is named:
  // "host:27017?authSource=x" is not a URI a client reads.
  if (fields.database !== "" || params.length > 0) uri += `/${encodeURIComponent(fields.database)}`;
  return params.length > 0 ? `${uri}?${params.join("&")}` : uri;
}

// The first of comma-separated hosts as the record's `host` and `port`.
export function firstHost(hosts: string): { host: string; port: number } {
  const [first] = splitAtFirst(hosts, ",");
  const [host, portText] = splitAtFirst(first, ":");
  const digits = /^\d+/.exec(portText ?? "")?.[0];
  const port = digits === undefined ? 0 : Number(digits);
  return { host: host === "" ? LOOPBACK_HOST : host, port: port === 0 ? MONGO_DEFAULT_PORT : port };
}

// The userinfo of a URI-like text: what lies between the first "//" and the
// last "@" after it. The last "@" is taken so that an unencoded "@" inside a
// password never leaves part of it outside the userinfo.
function userinfoRange(text: string): { start: number; end: number } | null {
  const slashes = text.indexOf("//");
  if (slashes < 0) return null;
  const start = slashes + 2;
  const end = text.lastIndexOf("@");
  return end < start ? null : { start, end };
}

// True when the text carries a user name and password (for any driver).
export function hasUriCredentials(text: string): boolean {
  const range = userinfoRange(text);
  return range !== null && text.slice(range.start, range.end).includes(":");
}

const MASKED_USERINFO = "***:***";

// The text with its whole userinfo replaced, when it holds credentials.
export function maskUriCredentials(text: string): string {
  const range = userinfoRange(text);
  if (range === null || !text.slice(range.start, range.end).includes(":")) return text;
  return text.slice(0, range.start) + MASKED_USERINFO + text.slice(range.end);
}

const SHOWN_URI_LENGTH = 48;

// The masked URI cut for the connection list.
export function shortMaskedUri(text: string, length = SHOWN_URI_LENGTH): string {
  const masked = maskUriCredentials(text);
  return masked.length > length ? `${masked.slice(0, length)}…` : masked;
}
