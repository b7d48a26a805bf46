import type { JsonValue, QueryResult } from "../../lib/types";

// Until the grid comes, a reply is shown as a plain table. Every cell is
// text: nothing from the database is read as markup. Only the first rows are
// drawn, so a large reply cannot hold the window up.
const SHOWN_ROWS = 1000;

function cellText(value: JsonValue): string {
  if (value === null) return "NULL";
  return typeof value === "object" ? JSON.stringify(value) : String(value);
}

export function ResultsGrid({ result }: { result: QueryResult }) {
  if (result.columns.length === 0) {
    return (
      <div className="p-4 text-xs text-zinc-400" data-testid="results-table">
        {result.affectedRows} rows affected
      </div>
    );
  }
  const rows = result.rows.slice(0, SHOWN_ROWS);
  return (
    <div className="p-2" data-testid="results-table">
      <table className="border-collapse font-mono text-xs text-zinc-200">
        <thead>
          <tr>
            {result.columns.map((column, index) => (
              <th key={index} className="border border-[var(--t-border)] px-2 py-1 text-left font-semibold text-zinc-300">
                {column.name}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {rows.map((row, rowIndex) => (
            <tr key={rowIndex}>
              {row.map((value, index) => (
                <td key={index} className="whitespace-pre border border-[var(--t-border-subtle)] px-2 py-0.5">
                  {cellText(value)}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
      {result.rows.length > rows.length && (
        <div className="px-1 py-2 text-xs text-zinc-500">
          First {rows.length.toLocaleString()} of {result.rows.length.toLocaleString()} rows
        </div>
      )}
    </div>
  );
}
