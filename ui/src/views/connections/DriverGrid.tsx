// The driver buttons at the top of the connection form.
import type { DriverType } from "../../lib/bridge/types";
import { DriverChoiceIcon } from "./DriverIcon";
import { DRIVERS } from "../../lib/drivers";

// Two columns; with an odd count the last button spans both.
export function DriverGrid({ driver, onChoose }: { driver: DriverType; onChoose(driver: DriverType): void }) {
  const lastSpans = DRIVERS.length % 2 === 1;
  return (
    <div className="grid grid-cols-2 gap-1.5">
      {DRIVERS.map((choice, index) => {
        const chosen = choice.id === driver;
        const spans = lastSpans && index === DRIVERS.length - 1;
        return (
          <button
            key={choice.id}
            type="button"
            data-driver={choice.id}
            aria-pressed={chosen}
            onClick={() => onChoose(choice.id)}
            style={chosen ? { borderColor: choice.accent, backgroundColor: `${choice.accent}22`, color: choice.accent } : undefined}
            className={`flex items-center gap-2 rounded-md border px-2.5 py-1.5 text-[12px] ${spans ? "col-span-2" : ""} ${
              chosen ? "font-semibold" : "border-[var(--t-border)] text-zinc-400 hover:bg-[var(--t-surface-hover)] hover:text-zinc-200"
            }`}
          >
            <DriverChoiceIcon driver={choice.id} className="h-3.5 w-3.5 shrink-0" />
            {choice.label}
          </button>
        );
      })}
    </div>
  );
}
