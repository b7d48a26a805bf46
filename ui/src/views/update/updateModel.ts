// What the update dialog shows, apart from how it is drawn.
import type { DownloadEvent } from "../../lib/bridge/shell";

export const INSTALL_FAILED = "Falha ao instalar atualização";

// Only the JSON value true marks an update as mandatory.
export function isMandatory(rawJson: Record<string, unknown> | null | undefined): boolean {
  return (rawJson ?? {}).mandatory === true;
}

// The figure counts chunks, not bytes: each progress event adds one, up to 99,
// and only the finish event makes it 100.
export function nextProgress(progress: number, event: DownloadEvent): number {
  if (event.event === "Started") return 0;
  if (event.event === "Finished") return 100;
  return Math.min(progress + 1, 99);
}

// The shell delivers its failures as plain text, so the fixed text is what
// the user usually sees.
export function failureText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return INSTALL_FAILED;
}

// Made when a release date is first shown: a date format costs the web view
// its locale's calendar data, some 20 ms, which the start must not wait on.
let releaseDateFormat: Intl.DateTimeFormat | null = null;

function formatReleaseDate(date: Date): string {
  releaseDateFormat ??= new Intl.DateTimeFormat("pt-BR", { day: "numeric", month: "long", year: "numeric" });
  return releaseDateFormat.format(date);
}

export function releaseLine(version: string, date: string): string {
  if (!date) return `Ostrel ${version}`;
  const parsed = new Date(date);
  const shown = Number.isNaN(parsed.getTime()) ? date : formatReleaseDate(parsed);
  return `Ostrel ${version} · ${shown}`;
}
