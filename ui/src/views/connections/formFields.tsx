// Small controls of the connection form, one look for all drivers.
import { ChevronDown, ChevronUp } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";

const INPUT =
  "w-full rounded-md border border-[var(--t-border)] bg-black/30 px-2.5 py-1.5 text-[13px] text-zinc-100 placeholder:text-zinc-600 focus:border-[var(--t-accent)] focus:ring-1 focus:ring-[var(--t-accent)] select-text";

export function Field({ label, note, hint, children, className = "" }: { label: string; note?: string; hint?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <label className={`flex min-w-0 flex-col gap-1 ${className}`}>
      <span className="text-[11px] font-medium text-zinc-400">
        {label}
        {note && <span className="ml-1 font-normal text-zinc-600">{note}</span>}
      </span>
      {children}
      {hint && <span className="text-[11px] text-zinc-500">{hint}</span>}
    </label>
  );
}

interface TextInputProps {
  value: string;
  onChange(value: string): void;
  placeholder?: string;
  masked?: boolean;
  monospace?: boolean;
  autoFocus?: boolean;
  plain?: boolean; // no autocomplete, no spell check
  name?: string;
}

export function TextInput({ value, onChange, placeholder, masked, monospace, autoFocus, plain, name }: TextInputProps) {
  return (
    <input
      type={masked ? "password" : "text"}
      name={name}
      value={value}
      placeholder={placeholder}
      autoFocus={autoFocus}
      autoComplete={masked ? "new-password" : plain ? "off" : undefined}
      spellCheck={plain || masked ? false : undefined}
      onChange={(event) => onChange(event.target.value)}
      className={`${INPUT} ${monospace ? "font-mono" : ""}`}
    />
  );
}

// Shows what was typed until the number changes from elsewhere (a driver
// choice) or the field loses the focus, so that clearing the field to type a
// new number does not snap back to the stored 0.
export function NumberInput({ value, onChange, placeholder, name }: { value: number; onChange(text: string): void; placeholder?: string; name?: string }) {
  // `value` is the number shown for the draft: unknown until the render after typing.
  const draft = useRef<{ text: string; value: number | null } | null>(null);
  const [, redraw] = useState(0);
  if (draft.current) {
    if (draft.current.value === null) draft.current.value = value;
    else if (draft.current.value !== value) draft.current = null;
  }
  const shown = Number.isFinite(value) ? String(value) : "";
  return (
    <input
      type="number"
      name={name}
      value={draft.current?.text ?? shown}
      placeholder={placeholder}
      onBlur={() => {
        draft.current = null;
        redraw((n) => n + 1);
      }}
      onChange={(event) => {
        draft.current = { text: event.target.value, value: null };
        onChange(event.target.value);
        redraw((n) => n + 1);
      }}
      className={INPUT}
    />
  );
}

export function TextArea({ value, onChange, placeholder, name }: { value: string; onChange(value: string): void; placeholder?: string; name?: string }) {
  return (
    <textarea
      name={name}
      rows={3}
      value={value}
      placeholder={placeholder}
      spellCheck={false}
      onChange={(event) => onChange(event.target.value)}
      className={`${INPUT} resize-none font-mono text-xs`}
    />
  );
}

export interface Option {
  value: string;
  label: string;
}

export function Select({ value, options, onChange, name }: { value: string; options: readonly Option[]; onChange(value: string): void; name?: string }) {
  return (
    <select name={name} value={value} onChange={(event) => onChange(event.target.value)} className={INPUT}>
      {options.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}

export function Switch({ checked, onChange, label, note }: { checked: boolean; onChange(checked: boolean): void; label: string; note?: string }) {
  return (
    <button type="button" role="switch" aria-checked={checked} onClick={() => onChange(!checked)} className="flex items-center gap-2 text-left text-[12px] text-zinc-300">
      <span className={`relative h-4 w-7 shrink-0 rounded-full transition-colors ${checked ? "bg-[var(--t-accent)]" : "bg-zinc-700"}`}>
        <span className={`absolute top-0.5 h-3 w-3 rounded-full bg-white transition-transform ${checked ? "translate-x-3.5" : "translate-x-0.5"}`} />
      </span>
      <span>
        {label}
        {note && <span className="ml-1 text-zinc-500">{note}</span>}
      </span>
    </button>
  );
}

export function Note({ children }: { children: ReactNode }) {
  return <p className="rounded-md border border-[var(--t-border-subtle)] bg-white/[0.02] p-2.5 text-[11px] leading-relaxed text-zinc-500">{children}</p>;
}

export function Code({ children }: { children: ReactNode }) {
  return <code className="rounded bg-white/5 px-1 font-mono text-[10.5px] text-zinc-300">{children}</code>;
}

export function Toggle({ open, onClick, label }: { open: boolean; onClick(): void; label: string }) {
  return (
    <button type="button" aria-expanded={open} onClick={onClick} className="flex items-center gap-1 self-start text-[11px] font-medium text-zinc-400 hover:text-zinc-200">
      {label}
      {open ? <ChevronUp className="h-3 w-3" /> : <ChevronDown className="h-3 w-3" />}
    </button>
  );
}
