import { writeFilePieces } from "../../../lib/commands";
import { errorText } from "../../../lib/errorText";
import { saveFileDialog } from "../../../lib/shell";
import type { QueryResult } from "../../../lib/types";
import { csvPieces, jsonPieces } from "./exportBuilders";

export type ExportFormat = "csv" | "json";

const FORMATS: Record<ExportFormat, { name: string; build: (result: QueryResult) => Iterable<string> }> = {
  csv: { name: "CSV File", build: csvPieces },
  json: { name: "JSON File", build: jsonPieces },
};

export type ExportOutcome = { written: string } | { failed: string } | null;

// The path written, the failure text to show, or null when the user
// cancelled the dialog.
export async function exportResult(result: QueryResult, format: ExportFormat): Promise<ExportOutcome> {
  const { name, build } = FORMATS[format];
  try {
    const path = await saveFileDialog({ filters: [{ name, extensions: [format] }], defaultPath: `export.${format}` });
    if (!path) return null;
    await writeFilePieces(path, build(result));
    return { written: path };
  } catch (reason) {
    return { failed: `Export failed: ${errorText(reason)}` };
  }
}
