// The grid's width and hidden-column maps, emptied whenever the ordered list
// of column names changes.
import { useState } from "react";
import type { ColumnInfo } from "../../../lib/bridge/types";
import type { HiddenMap, WidthMap } from "./gridLayout";

interface ColumnState {
  names: string;
  widths: WidthMap;
  hidden: HiddenMap;
}

const namesOf = (columns: ColumnInfo[]) => JSON.stringify(columns.map((column) => column.name));

export function useGridColumns(columns: ColumnInfo[]) {
  const names = namesOf(columns);
  const [state, setState] = useState<ColumnState>({ names, widths: {}, hidden: {} });
  const current = state.names === names ? state : { names, widths: {}, hidden: {} };
  if (current !== state) setState(current);

  const update = (change: (state: ColumnState) => Partial<ColumnState>) =>
    setState((previous) => {
      const base = previous.names === names ? previous : { names, widths: {}, hidden: {} };
      return { ...base, ...change(base) };
    });

  return {
    widths: current.widths,
    hidden: current.hidden,
    setWidth: (key: string, width: number) => update((s) => ({ widths: { ...s.widths, [key]: width } })),
    resetWidth: (key: string) =>
      update((s) => {
        const { [key]: _dropped, ...widths } = s.widths;
        return { widths };
      }),
    hide: (key: string) => update((s) => ({ hidden: { ...s.hidden, [key]: true } })),
    showAll: () => update(() => ({ hidden: {} })),
  };
}
