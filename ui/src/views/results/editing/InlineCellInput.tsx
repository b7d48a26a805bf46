// The editor that opens over a cell, for any text the cell can hold.
import { useEffect, useRef, useState } from "react";

interface InlineCellInputProps {
  initialValue: string;
  // `edited`: the user changed the text (typing it back as it was counts):
  // an editor left as it opened changes nothing.
  onSave: (text: string, edited: boolean) => void;
  onCancel: () => void;
  // Tab and Shift+Tab: the text is handed over here instead, and the owner
  // moves the editor on. Left to itself the focus would go to the next
  // control of the page, which may be a row's delete button.
  onTab: (text: string, backwards: boolean, edited: boolean) => void;
  // Shown while the text is empty and untouched: "NULL" on a null cell.
  placeholder?: string;
  // After Enter or Escape has closed it: where the keyboard goes next (the
  // grid), as the focus would otherwise fall to the page. Not after a blur,
  // which took the focus somewhere itself.
  onKeyClose?: () => void;
}

// One line sits in the middle of its cell, as the cell's own text does.
const ONE_LINE = { paddingTop: "calc(7px - 0.2em)", paddingBottom: 0 };

// Lines drawn at most before the editor scrolls.
const MAX_LINES = 10;

function lineCount(text: string): number {
  let lines = 1;
  for (let at = text.indexOf("\n"); at >= 0 && lines < MAX_LINES; at = text.indexOf("\n", at + 1)) lines += 1;
  return lines;
}

// A text area reads every line break as LF. A text whose breaks were all
// CR LF gets them back, so editing one word of it changes only that word.
function withLineEnds(initial: string, text: string): string {
  const crlf = initial.includes("\r\n") && !/(^|[^\r])\n/.test(initial);
  return crlf ? text.replace(/\r?\n/g, "\r\n") : text;
}

// An editor over a cell that holds any text the cell holds, line breaks
// included, without a length limit: Enter hands it over, Shift+Enter (or
// Alt+Enter) breaks the line, and a text of several lines grows the editor
// below its cell. Keys stay in it, so the grid's keys and the window's F5 do
// not act while typing; leaving it any way but Escape hands the text over.
export function InlineCellInput({ initialValue, onSave, onCancel, onTab, placeholder, onKeyClose }: InlineCellInputProps) {
  const [text, setText] = useState(initialValue);
  const edited = useRef(false);
  const ref = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);
  const lines = lineCount(text);

  useEffect(() => {
    ref.current?.focus();
    ref.current?.select();
  }, []);

  const finish = (how: "save" | "cancel" | "tab" | "back-tab") => {
    if (done.current) return;
    done.current = true;
    // Untouched, the text is handed back exactly as it came.
    const final = edited.current ? withLineEnds(initialValue, text) : initialValue;
    if (how === "save") onSave(final, edited.current);
    else if (how === "cancel") onCancel();
    else onTab(final, how === "back-tab", edited.current);
  };

  return (
    <textarea
      ref={ref}
      value={text}
      rows={lines}
      wrap="off"
      spellCheck={false}
      autoCorrect="off"
      autoCapitalize="off"
      placeholder={placeholder}
      data-cell-editor=""
      onChange={(event) => {
        edited.current = true;
        setText(event.target.value);
      }}
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === "Enter" && !event.shiftKey && !event.altKey) {
          event.preventDefault();
          finish("save");
          onKeyClose?.();
        } else if (event.key === "Enter" && event.altKey) {
          // Alt+Enter types no line break of its own in a text area.
          event.preventDefault();
          const field = event.currentTarget;
          field.setRangeText("\n", field.selectionStart, field.selectionEnd, "end");
          edited.current = true;
          setText(field.value);
        } else if (event.key === "Escape") {
          finish("cancel");
          onKeyClose?.();
        }
        else if (event.key === "Tab") {
          event.preventDefault();
          finish(event.shiftKey ? "back-tab" : "tab");
        }
      }}
      onBlur={() => finish("save")}
      style={lines > 1 ? { height: `calc(${lines} * 1.4em + 8px)` } : ONE_LINE}
      className={`absolute top-0 left-0 z-20 w-full resize-none overflow-auto border border-[var(--t-accent)] bg-[var(--t-bg-deep)] px-2 text-inherit leading-[1.4em] whitespace-pre outline-none ${lines > 1 ? "py-1 shadow-lg" : "h-full"}`}
    />
  );
}
