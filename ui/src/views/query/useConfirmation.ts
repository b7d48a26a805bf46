// The short confirmation texts of the query toolbar, cleared by a timer.
import { useEffect, useRef, useState } from "react";

const CONFIRMATION_MS = 1500;

// A short text ("Saved!") that goes by itself; a new one restarts the clock.
export function useConfirmation(): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current !== null) clearTimeout(timer.current);
  }, []);
  const show = (next: string) => {
    setText(next);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setText(null), CONFIRMATION_MS);
  };
  return [text, show];
}
