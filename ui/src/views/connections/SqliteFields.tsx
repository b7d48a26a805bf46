// The SQLite panel of the connection form: the database file, typed or chosen
// in the open dialog.
import { FolderOpen } from "lucide-react";
import { openFileDialog } from "../../lib/bridge/shell";
import type { RecordFieldsProps } from "./fieldProps";
import { Code, Field, Note, TextInput } from "./formFields";

const SQLITE_FILE_DIALOG = {
  title: "Select SQLite Database File",
  filters: [
    { name: "SQLite Database", extensions: ["sqlite", "sqlite3", "db", "db3", "s3db", "sl3"] },
    { name: "All Files", extensions: ["*"] },
  ],
};

export function SqliteFields({ record, onChange }: RecordFieldsProps) {
  const browse = async () => {
    try {
      const path = await openFileDialog(SQLITE_FILE_DIALOG);
      if (typeof path === "string") onChange((r) => ({ ...r, filePath: path }));
    } catch {
      // A dialog that cannot open changes nothing.
    }
  };
  return (
    <>
      <Field
        label="Database File Path"
        hint={
          <>
            Absolute path to a <Code>.sqlite</Code> or <Code>.db</Code> file. The file will be created automatically if it does not exist.
          </>
        }
      >
        <div className="flex gap-2">
          <TextInput
            name="filePath"
            monospace
            value={record.filePath ?? ""}
            placeholder={"C:\\Users\\you\\data.db  or  /home/you/data.db"}
            onChange={(filePath) => onChange((r) => ({ ...r, filePath }))}
          />
          <button
            type="button"
            title="Browse for file"
            aria-label="Browse for file"
            onClick={(event) => {
              event.preventDefault();
              void browse();
            }}
            className="shrink-0 rounded-md border border-[var(--t-border)] px-2.5 text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-100"
          >
            <FolderOpen className="h-4 w-4" />
          </button>
        </div>
      </Field>
      <Note>SQLite is a self-contained, serverless database — no host, port, or credentials required.</Note>
    </>
  );
}
