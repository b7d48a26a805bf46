// The copied mark of a document card's copy buttons.
import { useEffect, useRef, useState } from "react";
import { copyText } from "../common/clipboard";

// A copy mark that shows only once the clipboard took the text, and ends by
// its timer.
export function useCopyMark(durationMs: number): [boolean, (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = async (text: string) => {
    if (!(await copyText(text))) return;
    if (timer.current) clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => setCopied(false), durationMs);
  };
  return [copied, copy];
}
