// The page's one road to the native core: a named command with an optional
// JSON argument object, answered by a JSON envelope. Numbers a double would
// round travel both ways as ExactNumber.

import { errorText } from "./errorText";
import { parseJson, stringifyJson } from "./exactJson";
import { startupMark, timingStartup } from "../startup/startupTimeline";

type Envelope = { ok: true; value: unknown } | { ok: false; error: string };

// The shell's injected script keeps the calls and settles each with the
// reply's text.
interface NativeBridge {
  call(message: string | [string, string]): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ostrel?: unknown } };
    __ostrelBridge?: NativeBridge;
  }
}

const BRIDGE_MISSING = "The native bridge is not available: the page is not running inside the Ostrel window";

function nativeHandler(): NativeBridge | undefined {
  return window.__ostrelBridge;
}

function parseEnvelope(reply: string): Envelope {
  let parsed: unknown;
  try {
    parsed = parseJson(reply);
  } catch {
    throw "Malformed reply from the native bridge: not JSON";
  }
  if (typeof parsed !== "object" || parsed === null || typeof (parsed as { ok?: unknown }).ok !== "boolean") {
    throw "Malformed reply from the native bridge: no ok flag";
  }
  return parsed as Envelope;
}

// The value of a reply text, or the reply's error text thrown bare.
export function envelopeValue<T>(reply: string): T {
  const envelope = parseEnvelope(reply);
  if (!envelope.ok) throw typeof envelope.error === "string" ? envelope.error : errorText(envelope.error);
  return envelope.value as T;
}

// Numbers the calls for the start-up benchmark's timeline.
let callsMade = 0;

// The command's reply text as the core wrote it, for a caller that decodes
// it its own way; see invoke.
export async function invokeText(cmd: string, args?: Record<string, unknown>, content?: string): Promise<string> {
  const handler = nativeHandler();
  if (!handler) throw BRIDGE_MISSING;
  const request = stringifyJson(args === undefined ? { cmd } : { cmd, args });
  const message: string | [string, string] = content === undefined ? request : [request, content];
  let reply: unknown;
  const call = timingStartup ? `${++callsMade} ${cmd}` : "";
  if (timingStartup) startupMark("bridge-call", call);
  try {
    reply = await handler.call(message);
  } catch (reason) {
    throw errorText(reason);
  } finally {
    if (timingStartup) startupMark("bridge-resolved", call);
  }
  if (typeof reply !== "string") throw "Malformed reply from the native bridge: not a text";
  return reply;
}

// Resolves with the command's value; rejects with the bare error text, which
// callers show to the user as it stands. A `content` text goes beside the
// request rather than inside its JSON, so megabytes of it are neither escaped
// here nor parsed back in the core; the core reads it as the argument
// `content`.
export async function invoke<T>(cmd: string, args?: Record<string, unknown>, content?: string): Promise<T> {
  return envelopeValue<T>(await invokeText(cmd, args, content));
}
