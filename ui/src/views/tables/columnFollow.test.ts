// Pending changes that follow the columns Edit Columns renamed.
import { describe, expect, it } from "vitest";
import type { ColumnInfo } from "../../lib/bridge/types";
import { followColumnEdits, followColumnInserts } from "./columnFollow";
import type { CarriedChanges } from "./columnQueue";
import { editKeyOf } from "../../lib/cells/editKeys";
import { newInsertRow, setInsertCell } from "../results/editing/pendingEdits";
import { insertIdOf } from "../../lib/cells/pendingChanges";

const carried = (names: [string, string][], dropped: string[] = []): CarriedChanges => ({ names: new Map(names), dropped: new Set(dropped) });
const column = (name: string, isPrimaryKey = false): ColumnInfo => ({ name, dataType: "text", isNullable: true, isPrimaryKey });

describe("pending changes after Edit Columns", () => {
  const edits = {
    [editKeyOf({ id: 1 }, "email")]: "a@x",
    [editKeyOf({ id: 1 }, "name")]: "Ann",
    [editKeyOf({ id: 2 }, "age")]: "40",
  };
  const cases: [string, CarriedChanges, Record<string, string>][] = [
    ["nothing carried out keeps them", carried([]), edits],
    [
      "a swap of two names keeps each text on its own column",
      carried([["email", "name"], ["name", "email"]]),
      { [editKeyOf({ id: 1 }, "name")]: "a@x", [editKeyOf({ id: 1 }, "email")]: "Ann", [editKeyOf({ id: 2 }, "age")]: "40" },
    ],
    ["a dropped column takes its edits along", carried([], ["age"]), { [editKeyOf({ id: 1 }, "email")]: "a@x", [editKeyOf({ id: 1 }, "name")]: "Ann" }],
    [
      "a renamed key column still names the record",
      carried([["id", "pk"]]),
      { [editKeyOf({ pk: 1 }, "email")]: "a@x", [editKeyOf({ pk: 1 }, "name")]: "Ann", [editKeyOf({ pk: 2 }, "age")]: "40" },
    ],
    ["a dropped key column leaves no record to name", carried([], ["id"]), {}],
  ];
  it.each(cases)("%s", (_, changes, expected) => {
    expect(followColumnEdits(edits, changes)).toEqual(expected);
  });

  it("moves insert texts to the new names and keeps each row's identity", () => {
    let rows = [newInsertRow([column("id", true), column("email"), column("age")])];
    rows = setInsertCell(rows, 0, "email", "b@x");
    rows = setInsertCell(rows, 0, "age", "7");
    const [followed] = followColumnInserts(rows, carried([["email", "mail"]], ["age"]));
    expect(followed).toEqual({ id: "", mail: "b@x" });
    expect(insertIdOf(followed)).toBe(insertIdOf(rows[0]));
  });
});
