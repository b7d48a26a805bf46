// The question before the window closes on pending changes. It is the page's
// own dialog, not the webview's blocking one: while the user reads it the
// page still takes the shell's calls, so the shell can tell a page that asks
// from a page that is stuck, and a second close reaches the page and ends it.
import type { KeyboardEvent } from "react";
import { Dialog } from "../common/Dialog";
import { DialogButton } from "../tables/controls";
import { discardQuestion } from "../tabs/closingTabs";

const CLOSE_QUESTION_TITLE = "Pending changes";
const CLOSE_AGAIN_NOTE = "Closing the window again discards them without asking.";

export function CloseQuestion({ count, onAnswer }: { count: number; onAnswer: (discard: boolean) => void }) {
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      onAnswer(true);
    } else if (event.key === "Escape") {
      onAnswer(false);
    }
  };
  return (
    <Dialog
      title={CLOSE_QUESTION_TITLE}
      onClose={() => onAnswer(false)}
      closeOnEscape={false}
      onPanelKeyDown={onKey}
      widthPx={380}
      footer={
        <>
          <DialogButton onClick={() => onAnswer(false)}>Cancel</DialogButton>
          <DialogButton look="danger" onClick={() => onAnswer(true)}>
            Discard
          </DialogButton>
        </>
      }
    >
      <div className="flex flex-col gap-2 text-[12px]">
        <p data-testid="close-question" className="text-zinc-200">
          {discardQuestion(count)}
        </p>
        <p className="text-zinc-400">{CLOSE_AGAIN_NOTE}</p>
      </div>
    </Dialog>
  );
}
