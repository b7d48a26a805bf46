// The statements of the edit-structure dialog, one block per line, coloured
// by what the line does, keywords emphasised.
import { lineTone, previewSegments, type LineTone } from "../../lib/ddl/sqlPreview";

const TONES: Record<LineTone, string> = {
  comment: "text-zinc-500 italic",
  drop: "text-red-400",
  add: "text-green-400",
  change: "text-amber-400",
  neutral: "text-zinc-300",
};

export function SqlPreview({ sql }: { sql: string }) {
  if (sql === "") return null;
  return (
    <div data-testid="sql-preview" className="font-mono text-[12px] select-text">
      {sql.split("\n").map((line, index) => {
        const tone = lineTone(line);
        return (
          <div key={index} data-tone={tone} className={`break-words whitespace-pre-wrap ${TONES[tone]}`}>
            {tone === "comment"
              ? line
              : previewSegments(line).map((segment, at) =>
                  segment.keyword ? (
                    <strong key={at} className="font-bold brightness-125">
                      {segment.text}
                    </strong>
                  ) : (
                    <span key={at}>{segment.text}</span>
                  ),
                )}
          </div>
        );
      })}
    </div>
  );
}
