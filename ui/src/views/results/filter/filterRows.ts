// The rows of the filter bar and the conditions they become.
import type { ColumnInfo, FilterCondition, FilterOperator } from "../../../lib/bridge/types";
import type { FilterRow } from "../../../stores/tabStore";

export const FILTER_OPERATORS: { value: FilterOperator; label: string; takesValue: boolean }[] = [
  { value: "eq", label: "equals", takesValue: true },
  { value: "neq", label: "not equals", takesValue: true },
  { value: "gt", label: "greater than", takesValue: true },
  { value: "gte", label: "greater or eq", takesValue: true },
  { value: "lt", label: "less than", takesValue: true },
  { value: "lte", label: "less or eq", takesValue: true },
  { value: "like", label: "contains", takesValue: true },
  { value: "not_like", label: "not contains", takesValue: true },
  { value: "is_null", label: "is null", takesValue: false },
  { value: "is_not_null", label: "is not null", takesValue: false },
];

export function operatorTakesValue(operator: FilterOperator): boolean {
  return FILTER_OPERATORS.find((entry) => entry.value === operator)?.takesValue ?? true;
}

export function newFilterRow(columns: ColumnInfo[], logic: FilterCondition["logic"] = "AND"): FilterRow {
  return { id: crypto.randomUUID(), logic, column: columns[0]?.name ?? "", operator: "eq", value: "" };
}

function toFilterConditions(rows: FilterRow[]): FilterCondition[] {
  return rows.map(({ logic, column, operator, value }) => ({ logic, column, operator, value: value ?? "" }));
}

// What Apply sends: rows without a column are left out; everything else goes
// exactly as typed, the first row with its own logic.
export function conditionsToApply(rows: FilterRow[]): FilterCondition[] {
  return toFilterConditions(rows.filter((row) => row.column !== ""));
}

// The rows the bar opens with when it has none: the applied conditions, or
// one new row.
export function seedFilterRows(applied: FilterCondition[], columns: ColumnInfo[]): FilterRow[] {
  if (applied.length > 0) return applied.map((condition) => ({ ...condition, id: crypto.randomUUID() }));
  return [newFilterRow(columns)];
}

export function patchFilterRow(rows: FilterRow[], id: string, patch: Partial<FilterRow>): FilterRow[] {
  return rows.map((row) => (row.id === id ? { ...row, ...patch } : row));
}

// A new operator always empties the value.
export function withOperator(rows: FilterRow[], id: string, operator: FilterOperator): FilterRow[] {
  return patchFilterRow(rows, id, { operator, value: "" });
}

export function flipLogic(rows: FilterRow[], id: string): FilterRow[] {
  return rows.map((row) => (row.id === id ? { ...row, logic: row.logic === "AND" ? "OR" : "AND" } : row));
}

// The rest of the rows, and whether removing emptied the list (which clears
// the applied conditions).
export function removeFilterRow(rows: FilterRow[], id: string): { rows: FilterRow[]; clears: boolean } {
  const rest = rows.filter((row) => row.id !== id);
  return { rows: rest, clears: rest.length === 0 };
}

export function conditionCountText(count: number): string {
  return `${count} condition${count >= 2 ? "s" : ""}`;
}
