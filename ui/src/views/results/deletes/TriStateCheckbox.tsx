// A checkbox with a mixed state, for the grid's select-all header.
import { Check, Minus } from "lucide-react";
import { useEffect, useRef } from "react";

interface TriStateCheckboxProps {
  checked: boolean;
  indeterminate: boolean;
  onChange: () => void;
  title: string;
  // -1 keeps it out of the Tab order.
  tabIndex?: number;
}

// A real checkbox carries the state (for the keyboard and assistive tools);
// the box beside it draws a tick, a dash for the mixed state, or nothing.
export function TriStateCheckbox({ checked, indeterminate, onChange, title, tabIndex }: TriStateCheckboxProps) {
  const inputRef = useRef<HTMLInputElement>(null);
  const mixed = indeterminate && !checked;
  useEffect(() => {
    if (inputRef.current) inputRef.current.indeterminate = mixed;
  }, [mixed]);
  const filled = checked || mixed;
  return (
    <label title={title} className="inline-flex cursor-pointer items-center justify-center p-0.5">
      <input ref={inputRef} type="checkbox" className="peer sr-only" aria-label={title} tabIndex={tabIndex} checked={checked} onChange={onChange} />
      <span
        aria-hidden
        className={`flex h-3.5 w-3.5 items-center justify-center rounded-sm border peer-focus-visible:ring-1 peer-focus-visible:ring-[var(--t-accent)] ${
          filled ? "border-[var(--t-accent)] bg-[var(--t-accent)] text-white" : "border-zinc-500 bg-transparent"
        }`}
      >
        {checked ? <Check className="h-3 w-3" strokeWidth={3} /> : mixed ? <Minus className="h-3 w-3" strokeWidth={3} /> : null}
      </span>
    </label>
  );
}
