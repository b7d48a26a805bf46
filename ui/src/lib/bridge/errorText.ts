// The text a failure shows. The bridge rejects with bare strings, which stand
// as they are; an Error shows its message without the class-name prefix.
export function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}
