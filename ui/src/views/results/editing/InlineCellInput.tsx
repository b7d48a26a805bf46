// The editor that opens over a cell, for any text the cell can hold.
import { useLayoutEffect, useRef, useState } from "react";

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

// A line longer than this is edited wrapped. WebKit lays out a text area's
// whole text on every key, and a line it may not break costs it seconds a
// key at a million characters (a wrapped one, a tenth of a second); a line
// this long cannot be read across a cell anyway.
const LONGEST_UNWRAPPED_LINE = 2000;

function lineCount(text: string): number {
  let lines = 1;
  for (let at = text.indexOf("\n"); at >= 0 && lines < MAX_LINES; at = text.indexOf("\n", at + 1)) lines += 1;
  return lines;
}

function hasLongLine(text: string): boolean {
  let start = 0;
  for (let end = text.indexOf("\n"); end >= 0; end = text.indexOf("\n", start)) {
    if (end - start > LONGEST_UNWRAPPED_LINE) return true;
    start = end + 1;
  }
  return text.length - start > LONGEST_UNWRAPPED_LINE;
}

// A text area reads every line break as LF. A text whose breaks were all
// CR LF gets them back, so editing one word of it changes only that word.
function withLineEnds(initial: string, text: string): string {
  const crlf = initial.includes("\r\n") && !/(^|[^\r])\n/.test(initial);
  return crlf ? text.replace(/\r?\n/g, "\r\n") : text;
}

// An editor over a cell that holds any text the cell holds, line breaks
// included, without a length limit: Enter hands it over, Shift+Enter (or
// Alt+Enter) breaks the line, and a text of several lines, or of a line too
// long to follow across the cell, grows the editor below its cell. Keys stay
// in it, so the grid's keys and the window's F5 do not act while typing;
// leaving it any way but Escape hands the text over. The text lives in the
// field alone: a key changes nothing else on the page but the count of
// lines it draws.
export function InlineCellInput({ initialValue, onSave, onCancel, onTab, placeholder, onKeyClose }: InlineCellInputProps) {
  const [wrapped] = useState(() => hasLongLine(initialValue));
  const [lines, setLines] = useState(() => (wrapped ? MAX_LINES : lineCount(initialValue)));
  const edited = useRef(false);
  const ref = useRef<HTMLTextAreaElement>(null);
  const done = useRef(false);

  // The text goes in once, here: React writes a text area's default text
  // back into it after every key, which for a long text rewrites the whole
  // text each time.
  useLayoutEffect(() => {
    const field = ref.current;
    if (!field) return;
    field.value = initialValue;
    field.focus();
    field.select();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the text it opened with
  }, []);

  const typed = (field: HTMLTextAreaElement) => {
    edited.current = true;
    if (!wrapped) setLines(lineCount(field.value));
  };

  const finish = (how: "save" | "cancel" | "tab" | "back-tab") => {
    if (done.current) return;
    done.current = true;
    // Untouched, the text is handed back exactly as it came.
    const final = edited.current ? withLineEnds(initialValue, ref.current?.value ?? initialValue) : initialValue;
    if (how === "save") onSave(final, edited.current);
    else if (how === "cancel") onCancel();
    else onTab(final, how === "back-tab", edited.current);
  };

  return (
    <textarea
      ref={ref}
      rows={lines}
      wrap={wrapped ? "soft" : "off"}
      spellCheck={false}
      autoCorrect="off"
      autoCapitalize="off"
      placeholder={placeholder}
      data-cell-editor=""
      onChange={(event) => typed(event.currentTarget)}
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
          typed(field);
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
      className={`absolute top-0 left-0 z-20 w-full resize-none overflow-auto border border-[var(--t-accent)] bg-[var(--t-bg-deep)] px-2 text-inherit leading-[1.4em] outline-none ${wrapped ? "break-all whitespace-pre-wrap" : "whitespace-pre"} ${lines > 1 ? "py-1 shadow-lg" : "h-full"}`}
    />
  );
}
