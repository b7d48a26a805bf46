// The statement pane beside a table dialog's columns: a titled frame whose
// statements can be copied, showing a hint while there are none yet.
import type { ReactNode } from "react";
import { CopyButton } from "./controls";

type PreviewPaneProps = {
  title: string;
  // The statements as copied; "" while there are none.
  text: string;
  hint: ReactNode;
  // The statements as shown.
  children: ReactNode;
};

export function PreviewPane({ title, text, hint, children }: PreviewPaneProps) {
  return (
    <div className="flex min-h-0 flex-[2] flex-col rounded border border-[var(--t-border-subtle)]">
      <div className="flex items-center justify-between border-b border-[var(--t-border-subtle)] px-2 py-1 text-[11px] text-zinc-400">
        {title}
        {text !== "" && <CopyButton text={text} />}
      </div>
      <div className="min-h-0 flex-1 overflow-auto p-2">{text === "" ? hint : children}</div>
    </div>
  );
}
