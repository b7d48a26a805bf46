// What the update dialog shows, apart from how it is drawn.
import type { DownloadEvent } from "../../lib/shell";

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

const releaseDateFormat = new Intl.DateTimeFormat("pt-BR", { day: "numeric", month: "long", year: "numeric" });

export function releaseLine(version: string, date: string): string {
  if (!date) return `Ostrel ${version}`;
  const parsed = new Date(date);
  const shown = Number.isNaN(parsed.getTime()) ? date : releaseDateFormat.format(parsed);
  return `Ostrel ${version} · ${shown}`;
}
