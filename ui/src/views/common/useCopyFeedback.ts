// The copy-and-say-copied hook the copy buttons share.
import { useEffect, useRef, useState } from "react";

const COPY_FEEDBACK_MS = 2000;

// Copies a text and reports "copied" for two seconds once the clipboard took
// it; a refused write shows nothing.
export function useCopyFeedback(): [boolean, (text: string) => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  const copy = (text: string) => {
    navigator.clipboard
      ?.writeText(text)
      .then(() => {
        setCopied(true);
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPY_FEEDBACK_MS);
      })
      .catch(() => undefined);
  };
  return [copied, copy];
}
