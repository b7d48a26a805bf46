// Completion for MongoDB tabs, whose text is one JSON command. Only the keys
// the core reads of a find command are offered: any other key would be
// accepted by the editor and silently ignored when the command runs.
import type { CompletionEntry } from "./entries";
import { type CompletionScope, databaseNames, distinctColumnEntries, tableEntries } from "./schemaLookups";

export const MONGO_COMMAND_KEYS = [
  { label: "find", detail: "Collection to query" },
  { label: "filter", detail: "Query filter document" },
  { label: "limit", detail: "Max documents to return" },
  { label: "db", detail: "Target database name" },
] as const;

// The filter goes to the server as it stands, so every operator works.
export const MONGO_OPERATORS = [
  { label: "$eq", detail: "Matches values equal to" },
  { label: "$ne", detail: "Matches values not equal to" },
  { label: "$gt", detail: "Greater than" },
  { label: "$gte", detail: "Greater than or equal" },
  { label: "$lt", detail: "Less than" },
  { label: "$lte", detail: "Less than or equal" },
  { label: "$in", detail: "Matches any value in array" },
  { label: "$nin", detail: "Matches none of values in array" },
  { label: "$regex", detail: "Regular expression match" },
  { label: "$exists", detail: "Field existence check" },
  { label: "$type", detail: "BSON type check" },
  { label: "$and", detail: "Logical AND" },
  { label: "$or", detail: "Logical OR" },
  { label: "$not", detail: "Logical NOT" },
  { label: "$nor", detail: "Logical NOR" },
  { label: "$all", detail: "Matches arrays containing all" },
  { label: "$size", detail: "Matches array length" },
  { label: "$elemMatch", detail: "Match array element" },
] as const;

const OPERATOR_CONTEXT = /"\$[^"]*$/;
const VALUE_CONTEXT = /:\s*"?[^"]*$/;
const FIND_VALUE = /"find"\s*:\s*"?[^"]*$/;
const DB_VALUE = /"db"\s*:\s*"?[^"]*$/;
const KEY_CONTEXT = /[{,]\s*"?[^"]*$/;
const FIND_COLLECTION = /"find"\s*:\s*"(\w+)"/;

// A comment the JSON editor tolerates: nothing is offered inside it.
function insideJsonComment(before: string): boolean {
  let inString = false;
  for (let index = 0; index < before.length; index += 1) {
    const char = before[index];
    if (inString) {
      if (char === "\\") index += 1;
      else if (char === '"') inString = false;
    } else if (char === '"') {
      inString = true;
    } else if (before.startsWith("//", index)) {
      const end = before.indexOf("\n", index);
      if (end < 0) return true;
      index = end;
    } else if (before.startsWith("/*", index)) {
      const end = before.indexOf("*/", index + 2);
      if (end < 0) return true;
      index = end + 1;
    }
  }
  return false;
}

function valueEntries(before: string, scope: CompletionScope): CompletionEntry[] {
  if (FIND_VALUE.test(before)) {
    return tableEntries(scope).map((table) => ({ label: table.name, kind: "struct", detail: "collection", rank: 0 }));
  }
  if (DB_VALUE.test(before)) {
    return databaseNames(scope).map((name) => ({ label: name, kind: "module", detail: "database", rank: 0 }));
  }
  return [];
}

function keyEntries(before: string, scope: CompletionScope): CompletionEntry[] {
  const keys: CompletionEntry[] = MONGO_COMMAND_KEYS.map((key) => ({ ...key, kind: "property", rank: 0 }));
  const collection = FIND_COLLECTION.exec(before)?.[1];
  const fields = distinctColumnEntries(scope, collection === undefined ? undefined : [collection]);
  return [...keys, ...fields.map((field): CompletionEntry => ({ label: field.name, kind: "field", detail: field.detail, rank: 1 }))];
}

export function mongoCompletions(before: string, scope: CompletionScope): CompletionEntry[] {
  if (insideJsonComment(before)) return [];
  if (OPERATOR_CONTEXT.test(before)) return MONGO_OPERATORS.map((operator) => ({ ...operator, kind: "operator", rank: 0 }));
  if (VALUE_CONTEXT.test(before)) return valueEntries(before, scope);
  if (KEY_CONTEXT.test(before)) return keyEntries(before, scope);
  return [];
}
