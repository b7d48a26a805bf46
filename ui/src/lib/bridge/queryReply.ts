// A query result's reply, read without decoding its rows: the envelope and
// every member but "rows" go through parseJson, the rows stay in the text
// (see resultRows). A reply of another shape, or one that does not read as
// JSON, takes the bridge's own road and its errors.
import { envelopeValue } from "./bridge";
import { parseJson } from "./exactJson";
import { skipSpace, valueEnd } from "./jsonText";
import { rowsInText, rowsOf, type ResultRows } from "./resultRows";
import type { JsonValue, QueryResult } from "./types";

// Calls `read` with each member's name and where its value starts; `read`
// returns where the value ends. Returns the end of the object.
function readMembers(text: string, start: number, read: (name: string, at: number) => number): number {
  if (text.charCodeAt(start) !== 123) throw new SyntaxError("not an object");
  let at = skipSpace(text, start + 1);
  if (text.charCodeAt(at) === 125) return at + 1;
  for (;;) {
    const nameEnd = valueEnd(text, at);
    const name = JSON.parse(text.slice(at, nameEnd)) as unknown;
    at = skipSpace(text, nameEnd);
    if (typeof name !== "string" || text.charCodeAt(at) !== 58) throw new SyntaxError("not a member");
    at = skipSpace(text, read(name, skipSpace(text, at + 1)));
    const code = text.charCodeAt(at);
    if (code === 125) return at + 1;
    if (code !== 44) throw new SyntaxError("not an object");
    at = skipSpace(text, at + 1);
  }
}

function parseSlice(text: string, start: number, end: number): unknown {
  return parseJson(text.slice(start, end));
}

// The result of a successful reply {"ok":true,"value":{...,"rows":[...]}},
// or null for any other reply.
function resultInText(text: string): QueryResult | null {
  let ok: unknown;
  let value: Record<string, unknown> | null = null;
  let rows: ResultRows | null = null;
  const end = readMembers(text, skipSpace(text, 0), (name, at) => {
    if (name !== "value" || text.charCodeAt(at) !== 123) {
      const valueAt = valueEnd(text, at);
      if (name === "ok") ok = parseSlice(text, at, valueAt);
      if (name === "value") value = null;
      return valueAt;
    }
    const members: Record<string, unknown> = {};
    const objectEnd = readMembers(text, at, (member, memberAt) => {
      if (member === "rows" && text.charCodeAt(memberAt) === 91) {
        const found = rowsInText(text, memberAt);
        rows = found.rows;
        return found.end;
      }
      const memberEnd = valueEnd(text, memberAt);
      members[member] = parseSlice(text, memberAt, memberEnd);
      if (member === "rows") rows = null;
      return memberEnd;
    });
    value = members;
    return objectEnd;
  });
  if (skipSpace(text, end) !== text.length || ok !== true || value === null || rows === null) return null;
  return { ...(value as Omit<QueryResult, "rows">), rows };
}

// What execute_query and get_rows resolve with; rejects as invoke does.
export function queryResultOf(reply: string): QueryResult {
  let result: QueryResult | null = null;
  try {
    result = resultInText(reply);
  } catch {
    result = null;
  }
  if (result) return result;
  const value = envelopeValue<Omit<QueryResult, "rows"> & { rows?: JsonValue[][] }>(reply);
  return { ...value, rows: rowsOf(Array.isArray(value?.rows) ? value.rows : []) };
}
