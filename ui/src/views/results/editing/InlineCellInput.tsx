import { useEffect, useRef, useState } from "react";

interface InlineCellInputProps {
  initialValue: string;
  onSave: (text: string) => void;
  onCancel: () => void;
  // Tab and Shift+Tab: the text is handed over here instead, and the owner
  // moves the editor on. Left to itself the focus would go to the next
  // control of the page, which may be a row's delete button.
  onTab: (text: string, backwards: boolean) => void;
}

// A one-line editor over a cell. Keys stay in it, so the grid's keys and the
// window's F5 do not act while typing; leaving it any way but Escape hands
// the text over.
export function InlineCellInput({ initialValue, onSave, onCancel, onTab }: InlineCellInputProps) {
  const [text, setText] = useState(initialValue);
  const ref = useRef<HTMLInputElement>(null);
  const done = useRef(false);

  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);

  const finish = (how: "save" | "cancel" | "tab" | "back-tab") => {
    if (done.current) return;
    done.current = true;
    if (how === "save") onSave(text);
    else if (how === "cancel") onCancel();
    else onTab(text, how === "back-tab");
  };

  return (
    <input
      ref={ref}
      value={text}
      spellCheck={false}
      onChange={(event) => setText(event.target.value)}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Enter") finish("save");
        else if (event.key === "Escape") finish("cancel");
        else if (event.key === "Tab") {
          event.preventDefault();
          finish(event.shiftKey ? "back-tab" : "tab");
        }
      }}
      onBlur={() => finish("save")}
      className="absolute inset-0 h-full w-full border border-[var(--t-accent)] bg-[var(--t-bg-deep)] px-2 text-inherit outline-none"
    />
  );
}
