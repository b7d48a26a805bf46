import { writeFile } from "../../lib/commands";
import { errorText } from "../../lib/errorText";
import { saveFileDialog } from "../../lib/shell";
import type { QueryResult } from "../../lib/types";
import { resultToCsv, resultToJson } from "./exportBuilders";

export type ExportFormat = "csv" | "json";

const FORMATS: Record<ExportFormat, { name: string; build: (result: QueryResult) => string }> = {
  csv: { name: "CSV File", build: resultToCsv },
  json: { name: "JSON File", build: resultToJson },
};

// The failure text to show, or null when the file was written or the user
// cancelled the dialog.
export async function exportResult(result: QueryResult, format: ExportFormat): Promise<string | null> {
  const { name, build } = FORMATS[format];
  try {
    const path = await saveFileDialog({ filters: [{ name, extensions: [format] }], defaultPath: `export.${format}` });
    if (!path) return null;
    await writeFile(path, build(result));
    return null;
  } catch (reason) {
    return `Export failed: ${errorText(reason)}`;
  }
}
