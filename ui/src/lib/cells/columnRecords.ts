// Objects keyed by column names. The names are the user's, and a column may
// be called "__proto__", "constructor" or "toString": in an ordinary object
// assigning "__proto__" sets the prototype and stores nothing, and the
// others read as the prototype's functions while absent. These objects have
// no prototype, so every name is a member like any other; JSON writes them as
// it writes any object. A spread ({ ...record }) makes an ordinary object
// again: copy them with columnRecord.
export function columnRecord<T>(members: Iterable<readonly [string, T]> = []): Record<string, T> {
  const record = Object.create(null) as Record<string, T>;
  for (const [name, value] of members) record[name] = value;
  return record;
}

// The record with `name` set to `value`, in its place when it was there.
export const withColumnValue = <T>(record: Record<string, T>, name: string, value: T) =>
  columnRecord<T>([...Object.entries(record), [name, value]]);
