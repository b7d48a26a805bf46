// An export from the save dialog to the written file, in pieces the core
// writes whole or not at all.
import { writeFilePieces } from "../../../lib/bridge/commands";
import { errorText } from "../../../lib/bridge/errorText";
import { saveFileDialog } from "../../../lib/bridge/shell";
import { jsonTextColumns } from "../../../lib/drivers";
import type { DriverType, QueryResult } from "../../../lib/bridge/types";
import { csvPieces, jsonPieces } from "./exportBuilders";

export type ExportFormat = "csv" | "json";

// A cell holding its JSON document's text is that text in CSV, as psql
// writes it, and the document in JSON.
type Build = (result: QueryResult, documents: ReadonlySet<string>) => Iterable<string>;

const FORMATS: Record<ExportFormat, { name: string; build: Build }> = {
  csv: { name: "CSV File", build: (result) => csvPieces(result) },
  json: { name: "JSON File", build: (result, documents) => jsonPieces(result, undefined, documents) },
};

type ExportOutcome = { written: string } | { failed: string } | null;

// The path written, the failure text to show, or null when the user
// cancelled the dialog.
export async function exportResult(result: QueryResult, format: ExportFormat, driver?: DriverType): Promise<ExportOutcome> {
  const { name, build } = FORMATS[format];
  try {
    const path = await saveFileDialog({ filters: [{ name, extensions: [format] }], defaultPath: `export.${format}` });
    if (!path) return null;
    await writeFilePieces(path, build(result, jsonTextColumns(driver, result.columns)));
    return { written: path };
  } catch (reason) {
    return { failed: `Export failed: ${errorText(reason)}` };
  }
}
