// The question before column changes that may change stored values (a
// shorter length, fewer digits or fractional seconds, a type of another
// family): the server converts every value and cuts, rounds or refuses those
// that do not fit, so the statements are shown before anything runs. The
// focus starts on Cancel, so the key press that reached Apply and the one
// after it run nothing.
import { useEffect, useRef } from "react";
import type { DriverType } from "../../lib/bridge/types";
import type { ColumnDefinitions } from "../../lib/ddl/columnDefinitions";
import { modifyColumnStatements, type ColumnRetype } from "../../lib/ddl/modifyColumn";
import { Dialog } from "../common/Dialog";
import { StatementToRun } from "./ConfirmStatementDialog";
import { DialogButton } from "./controls";

const NARROWING_TITLE = "Narrow column type";

export interface NarrowedColumn {
  column: string;
  from: string;
  to: string;
  // What runs for it; null where the driver states none of its own.
  statements: string[] | null;
}

// `column` is the column's name on the server now.
export function narrowedColumn(
  target: { driver: DriverType; database: string; table: string },
  column: string,
  from: string,
  change: ColumnRetype,
  definitions: ColumnDefinitions | undefined,
): NarrowedColumn {
  const statements = modifyColumnStatements(target.driver, target.database, target.table, column, change, definitions?.get(column));
  return { column, from, to: change.dataType, statements };
}

// `effect`: what the server does with the values, null where it is not known.
export function NarrowingQuestion({ narrowed, effect, onAnswer }: { narrowed: NarrowedColumn[]; effect: string | null; onAnswer: (run: boolean) => void }) {
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    body.current?.closest('[role="dialog"]')?.querySelector<HTMLButtonElement>("[data-answer='cancel'] button")?.focus();
  }, []);
  return (
    <Dialog
      title={NARROWING_TITLE}
      onClose={() => onAnswer(false)}
      widthPx={560}
      footer={
        <>
          <span data-answer="cancel" className="contents">
            <DialogButton onClick={() => onAnswer(false)}>Cancel</DialogButton>
          </span>
          <DialogButton look="danger" onClick={() => onAnswer(true)}>
            Apply Changes
          </DialogButton>
        </>
      }
    >
      <div ref={body} className="flex flex-col gap-3 text-[12px]">
        {narrowed.map(({ column, from, to, statements }) => (
          <div key={column} data-narrowed-column={column} className="flex flex-col gap-2">
            <p className="text-zinc-200">{`Column "${column}" goes from ${from} to ${to}.`}</p>
            {statements !== null && <StatementToRun statement={statements.join(";\n")} />}
          </div>
        ))}
        <p data-retype-effect className="text-zinc-400">
          {effect ?? "The server converts every value to the new type and may cut, round or refuse those that do not fit."}
        </p>
      </div>
    </Dialog>
  );
}
