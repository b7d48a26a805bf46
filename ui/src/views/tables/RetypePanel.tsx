// The panel under a column's line of the Edit Columns dialog where its type,
// nullability and default are changed. It starts from the type as the server
// writes it, so applying it untouched changes nothing.
import { DefaultField, NullableCheckbox } from "./columnFields";
import { typeChoices, type ColumnDefinition } from "./columnQueue";
import { DialogButton, fieldClass } from "./controls";

export type Retype = Omit<ColumnDefinition, "name">;

const CUSTOM_ENTRY = "\u0000custom";

interface RetypePanelProps {
  value: Retype;
  // Why the column's full type could not be read, when it could not.
  readError: string | null;
  onChange: (next: Partial<Retype>) => void;
  onApply: () => void;
  onCancel: () => void;
}

export function RetypePanel({ value, readError, onChange, onApply, onCancel }: RetypePanelProps) {
  const { types, custom } = typeChoices(value.dataType);
  return (
    <div data-retype-panel className="flex flex-col gap-2 border-t border-[var(--t-border-subtle)] bg-[var(--t-surface)]/40 px-3 py-2">
      <div className="text-[11px] font-semibold text-zinc-300">Modify type</div>
      <div data-retype-note className="text-[11px] text-zinc-500">
        The column keeps its default, auto-increment, comment, collation and other attributes unless changed here.
      </div>
      {readError !== null && (
        <div data-retype-read-error className="text-[11px] break-words text-amber-400 select-text">
          {`The column's full type could not be read, so the type below may lack its length, precision or scale: ${readError}`}
        </div>
      )}
      <div className="flex items-center gap-2">
        <select
          name="retype-type"
          value={custom === null ? value.dataType : CUSTOM_ENTRY}
          onChange={(event) => {
            if (event.target.value !== CUSTOM_ENTRY) onChange({ dataType: event.target.value });
          }}
          className={`${fieldClass} w-40 font-mono`}
        >
          {types.map((type) => (
            <option key={type} value={type}>
              {type}
            </option>
          ))}
          {custom !== null && <option value={CUSTOM_ENTRY}>{`${custom} (custom)`}</option>}
        </select>
        <input
          name="retype-custom"
          value={value.dataType}
          placeholder="Custom type"
          spellCheck={false}
          onChange={(event) => onChange({ dataType: event.target.value })}
          className={`${fieldClass} font-mono`}
        />
      </div>
      <div className="flex items-center gap-4">
        <NullableCheckbox name="retype-nullable" checked={value.nullable} onChange={(nullable) => onChange({ nullable })} />
        <DefaultField name="retype-default" placeholder="unchanged" value={value.defaultValue} onChange={(defaultValue) => onChange({ defaultValue })} />
        <div className="ml-auto flex gap-2">
          <DialogButton onClick={onCancel}>Cancel</DialogButton>
          <DialogButton look="primary" onClick={onApply}>
            Apply Change
          </DialogButton>
        </div>
      </div>
    </div>
  );
}
