// The fields the Edit Columns dialog's new-column form and retype panel share.
import { fieldClass } from "./controls";

export function NullableCheckbox({ checked, onChange, name }: { checked: boolean; onChange: (checked: boolean) => void; name: string }) {
  return (
    <label className="flex items-center gap-1.5 text-zinc-400">
      <input type="checkbox" name={name} checked={checked} onChange={(event) => onChange(event.target.checked)} />
      Nullable
    </label>
  );
}

export function DefaultField({ value, onChange, name, placeholder }: { value: string; onChange: (value: string) => void; name: string; placeholder: string }) {
  return (
    <label className="flex items-center gap-1.5 text-zinc-400">
      Default
      <input
        name={name}
        value={value}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
        className={`${fieldClass} w-28 font-mono`}
      />
    </label>
  );
}
