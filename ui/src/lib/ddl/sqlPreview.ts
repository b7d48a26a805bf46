// How the edit-structure preview colours a line and which words it emphasises.
export type LineTone = "comment" | "drop" | "add" | "change" | "neutral";

const CHANGE_WORDS = ["RENAME COLUMN", "SP_RENAME", "CHANGE COLUMN", "MODIFY", "ALTER COLUMN", "SET NOT NULL", "DROP NOT NULL"];

export function lineTone(line: string): LineTone {
  const trimmed = line.trim();
  if (trimmed.startsWith("--")) return "comment";
  const upper = trimmed.toUpperCase();
  if (upper.includes("DROP COLUMN")) return "drop";
  if (upper.includes("ADD COLUMN")) return "add";
  if (CHANGE_WORDS.some((word) => upper.includes(word))) return "change";
  return "neutral";
}

const SQL_PREVIEW_KEYWORDS = [
  "ALTER TABLE", "ADD COLUMN", "DROP COLUMN", "CHANGE COLUMN", "RENAME COLUMN", "MODIFY", "ALTER COLUMN", "SET NOT NULL",
  "DROP NOT NULL", "NOT NULL", "DEFAULT", "TYPE", "TO", "EXEC", "sp_rename", "NULL",
] as const;

interface PreviewSegment {
  text: string;
  keyword: boolean;
}

const isWordChar = (char: string | undefined) => char !== undefined && /[A-Za-z0-9_]/.test(char);

function keywordAt(line: string, index: number): string | null {
  if (isWordChar(line[index - 1])) return null;
  for (const word of SQL_PREVIEW_KEYWORDS) {
    const candidate = line.slice(index, index + word.length);
    if (candidate.toUpperCase() === word.toUpperCase() && !isWordChar(line[index + word.length])) return candidate;
  }
  return null;
}

// The line cut into plain runs and keyword runs, left to right; at one place
// the first listed keyword that fits wins, so "SET NOT NULL" is one run.
export function previewSegments(line: string): PreviewSegment[] {
  const segments: PreviewSegment[] = [];
  let plain = "";
  let index = 0;
  while (index < line.length) {
    const keyword = keywordAt(line, index);
    if (keyword === null) {
      plain += line[index];
      index += 1;
      continue;
    }
    if (plain !== "") segments.push({ text: plain, keyword: false });
    plain = "";
    segments.push({ text: keyword, keyword: true });
    index += keyword.length;
  }
  if (plain !== "") segments.push({ text: plain, keyword: false });
  return segments;
}
