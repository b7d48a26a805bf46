// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { drawnCellOf } from "./gridLayout";

// A drawn data row, an insert row and the spacer, as the grid's body holds them.
function body(): HTMLTableSectionElement {
  const table = document.createElement("table");
  table.innerHTML = `<tbody>
    <tr aria-hidden><td colspan="3" id="spacer"></td></tr>
    <tr data-index="7" data-row-number="108"><td data-row-head="7" id="head">108</td><td data-col="2" id="cell"><input id="editor"></td></tr>
    <tr data-insert-row="0"><td data-insert-col="name" id="insert">NULL</td></tr>
  </tbody>`;
  return table.tBodies[0];
}

describe("the drawn cell an element is in", () => {
  it.each([
    ["a data cell", "cell", { row: 7, col: 2 }],
    ["the in-cell editor inside it", "editor", { row: 7, col: 2 }],
    ["a row's number", "head", null],
    ["an insert row's cell", "insert", null],
    ["the spacer", "spacer", null],
  ])("%s", (_name, id, cell) => {
    expect(drawnCellOf(body().querySelector(`#${id}`))).toEqual(cell);
  });
});
