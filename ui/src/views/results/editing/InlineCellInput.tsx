import { useEffect, useRef, useState } from "react";

interface InlineCellInputProps {
  initialValue: string;
  onSave: (text: string) => void;
  onCancel: () => void;
}

// A one-line editor over a cell. Keys stay in it, so the grid's keys and the
// window's F5 do not act while typing; leaving it any way but Escape hands
// the text over.
export function InlineCellInput({ initialValue, onSave, onCancel }: InlineCellInputProps) {
  const [text, setText] = useState(initialValue);
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);

  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);

  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    if (save) onSave(text);
    else onCancel();
  };

  return (
    <input
      ref={ref}
      value={text}
      spellCheck={false}
      onChange={(event) => setText(event.target.value)}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Enter") finish(true);
        else if (event.key === "Escape") finish(false);
      }}
      onBlur={() => finish(true)}
      className="absolute inset-0 h-full w-full border border-[var(--t-accent)] bg-[var(--t-bg-deep)] px-2 text-inherit outline-none"
    />
  );
}
