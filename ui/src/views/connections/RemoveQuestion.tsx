// The question before a saved connection is removed from the list: the
// page's own dialog, as before closing with pending changes. The focus
// starts on Cancel, so the key press that reached "Remove" and the one after
// it remove nothing; Escape and the backdrop keep the connection too.
import { useEffect, useRef } from "react";
import { Dialog } from "../common/Dialog";
import { DialogButton } from "../tables/controls";

const REMOVE_QUESTION_TITLE = "Remove connection";

const removeQuestion = (name: string) => `Remove the saved connection "${name}"? This cannot be undone.`;

export function RemoveQuestion({ name, onAnswer }: { name: string; onAnswer: (remove: boolean) => void }) {
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    body.current?.closest('[role="dialog"]')?.querySelector<HTMLButtonElement>("[data-answer='cancel'] button")?.focus();
  }, []);
  return (
    <Dialog
      title={REMOVE_QUESTION_TITLE}
      onClose={() => onAnswer(false)}
      widthPx={380}
      footer={
        <>
          <span data-answer="cancel" className="contents">
            <DialogButton onClick={() => onAnswer(false)}>Cancel</DialogButton>
          </span>
          <DialogButton look="danger" onClick={() => onAnswer(true)}>
            Remove
          </DialogButton>
        </>
      }
    >
      <div ref={body} className="text-[12px]">
        <p data-testid="remove-question" className="text-zinc-200">
          {removeQuestion(name)}
        </p>
      </div>
    </Dialog>
  );
}
