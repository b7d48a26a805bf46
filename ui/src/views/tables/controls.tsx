// Small controls the table dialogs share.
import { Check, Copy, Loader2 } from "lucide-react";
import type { ReactNode } from "react";
import { useCopyFeedback } from "../common/useCopyFeedback";

export type ButtonLook = "primary" | "plain" | "danger" | "warning";

const LOOKS: Record<ButtonLook, string> = {
  primary: "bg-[var(--t-accent)] text-white hover:bg-[var(--t-accent-hover)]",
  plain: "border border-[var(--t-border)] text-zinc-300 hover:bg-[var(--t-surface-hover)]",
  danger: "bg-red-600 text-white hover:bg-red-500",
  warning: "bg-amber-600 text-white hover:bg-amber-500",
};

export function DialogButton({
  onClick,
  disabled,
  look = "plain",
  busy,
  children,
}: {
  onClick: () => void;
  disabled?: boolean;
  look?: ButtonLook;
  busy?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className={`flex items-center gap-1.5 rounded-md px-3 py-1.5 text-[12px] font-medium disabled:cursor-not-allowed disabled:opacity-50 ${LOOKS[look]}`}
    >
      {busy && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
      {children}
    </button>
  );
}

// A square button for one flag: a check mark when on, empty when off.
export function FlagToggle({
  value,
  onChange,
  disabled,
  title,
  onLook = "bg-[var(--t-accent)] border-[var(--t-accent)] text-white",
}: {
  value: boolean;
  onChange: (value: boolean) => void;
  disabled?: boolean;
  title: string;
  onLook?: string;
}) {
  return (
    <button
      type="button"
      title={title}
      aria-pressed={value}
      disabled={disabled}
      onClick={() => onChange(!value)}
      className={`flex h-5 w-5 items-center justify-center rounded border disabled:cursor-not-allowed disabled:opacity-40 ${
        value ? onLook : "border-[var(--t-border)] bg-transparent"
      }`}
    >
      {value && <Check className="h-3 w-3" />}
    </button>
  );
}

export function ToggleSwitch({
  checked,
  onChange,
  disabled,
  title,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
  title: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      title={title}
      disabled={disabled}
      onClick={() => {
        if (!disabled) onChange(!checked);
      }}
      className={`relative h-4 w-7 shrink-0 rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-40 ${
        checked ? "bg-[var(--t-accent)]" : "bg-zinc-600"
      }`}
    >
      <span className={`absolute top-0.5 h-3 w-3 rounded-full bg-white transition-all ${checked ? "left-3.5" : "left-0.5"}`} />
    </button>
  );
}

export function CopyButton({ text }: { text: string }) {
  const [copied, copy] = useCopyFeedback();
  return (
    <button
      type="button"
      onClick={() => copy(text)}
      className="flex items-center gap-1 rounded px-1.5 py-0.5 text-[11px] text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200"
    >
      {copied ? <Check className="h-3 w-3 text-green-500" /> : <Copy className="h-3 w-3" />}
      {copied ? "Copied" : "Copy"}
    </button>
  );
}

export const fieldClass =
  "w-full min-w-0 rounded border border-[var(--t-border)] bg-[var(--t-surface)] px-2 py-1 text-[12px] text-zinc-200 outline-none focus:border-[var(--t-accent)] disabled:opacity-50";

// The driver's type suggestions drop down from the field; any text goes.
export function TypeField({
  listId,
  value,
  onChange,
  placeholder,
  disabled,
  title,
  extraClass = "",
}: {
  listId: string;
  value: string;
  onChange: (value: string) => void;
  placeholder: string;
  disabled?: boolean;
  title?: string;
  extraClass?: string;
}) {
  return (
    <input
      list={listId}
      value={value}
      placeholder={placeholder}
      disabled={disabled}
      title={title}
      spellCheck={false}
      onChange={(event) => onChange(event.target.value)}
      className={`${fieldClass} font-mono ${extraClass}`}
    />
  );
}

export function TypeSuggestions({ id, suggestions }: { id: string; suggestions: readonly string[] }) {
  return (
    <datalist id={id}>
      {suggestions.map((type) => (
        <option key={type} value={type} />
      ))}
    </datalist>
  );
}
