// The data toolbar's Insert reaches the shown tab through TabStore's
// counter. Only changes seen while this view is shown act: a press made while
// no grid was shown is not replayed later.
import { useEffect, useRef } from "react";
import { useTabStore } from "../../stores/tabStore";

export function useInsertSignal(onInsert: () => void) {
  const signal = useTabStore((state) => state.insertSignal);
  const seen = useRef(signal);
  const latest = useRef(onInsert);
  latest.current = onInsert;
  useEffect(() => {
    if (signal === seen.current) return;
    seen.current = signal;
    latest.current();
  }, [signal]);
}
