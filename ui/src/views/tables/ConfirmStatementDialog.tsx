// The frame of a table dialog that runs one statement on the user's word:
// Enter runs it and Escape closes from anywhere in the panel, Cancel stands
// beside the action, and the server's refusal shows under the body.
import type { KeyboardEvent, ReactNode } from "react";
import { Dialog } from "../common/Dialog";
import { DialogButton, type ButtonLook } from "./controls";

interface ConfirmStatementDialogProps {
  // The header, as the dialog frame shows it.
  title: string;
  subtitle: string;
  titleIcon?: ReactNode;
  titleClassName?: string;
  // The action button.
  actionLabel: string;
  actionLook: ButtonLook;
  // The statement may run: what the user typed makes one.
  ready: boolean;
  busy: boolean;
  error: string | null;
  onRun: () => void;
  onClose: () => void;
  children: ReactNode;
}

export function ConfirmStatementDialog({ actionLabel, actionLook, ready, busy, error, onRun, onClose, children, ...header }: ConfirmStatementDialogProps) {
  const start = () => {
    if (ready && !busy) onRun();
  };
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      start();
    } else if (event.key === "Escape") {
      onClose();
    }
  };

  return (
    <Dialog
      {...header}
      onClose={onClose}
      closeOnEscape={false}
      onPanelKeyDown={onKey}
      glass
      footer={
        <>
          <DialogButton onClick={onClose}>Cancel</DialogButton>
          <DialogButton look={actionLook} busy={busy} disabled={!ready || busy} onClick={start}>
            {actionLabel}
          </DialogButton>
        </>
      }
    >
      <div className="flex flex-col gap-3 text-[12px]">
        {children}
        {error !== null && (
          <pre role="alert" className="font-mono break-words whitespace-pre-wrap text-[#ef4444] select-text">
            {error}
          </pre>
        )}
      </div>
    </Dialog>
  );
}

// The statement exactly as it will run.
export function StatementToRun({ statement }: { statement: string }) {
  return (
    <div>
      <div className="mb-1 text-zinc-400">SQL to execute</div>
      <pre data-testid="statement" className="rounded bg-[var(--t-surface)] p-2 font-mono break-words whitespace-pre-wrap text-zinc-200 select-text">
        {statement}
      </pre>
    </div>
  );
}
