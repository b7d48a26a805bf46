// The code editor's completion providers for SQL and MongoDB, registered once
// and fed by the completion modules, which know nothing of the editor.
import { activeCompletionScope } from "../completion/activeScope";
import { type CompletionEntry, type CompletionKind, sortText } from "../completion/entries";
import { mongoCompletions } from "../completion/mongoCompletion";
import { sqlCompletions } from "../completion/sqlCompletion";
import { monaco } from "./monaco";

type Model = monaco.editor.ITextModel;
type Position = monaco.Position;

// The editor has no kind named "key"; a constant's icon stands for it.
const KINDS: Record<CompletionKind, monaco.languages.CompletionItemKind> = {
  key: monaco.languages.CompletionItemKind.Constant,
  field: monaco.languages.CompletionItemKind.Field,
  keyword: monaco.languages.CompletionItemKind.Keyword,
  module: monaco.languages.CompletionItemKind.Module,
  struct: monaco.languages.CompletionItemKind.Struct,
  operator: monaco.languages.CompletionItemKind.Operator,
  property: monaco.languages.CompletionItemKind.Property,
};

// The language's own word at the cursor is what gets replaced. The JSON
// language counts a leading "$" as part of the word once its mode has
// loaded; before that the general rule stops at it, and "$g" replaced by
// "$gt" would read "$$gt", so a "$" just before the word is taken as well
// (in JSON only: a SQL text keeps its "$1").
export function replaceRange(model: Model, position: Position): monaco.IRange {
  const word = model.getWordUntilPosition(position);
  const line = model.getLineContent(position.lineNumber);
  const dollarBefore =
    model.getLanguageId() === "json" &&
    word.startColumn > 1 && line[word.startColumn - 2] === "$" && !word.word.startsWith("$");
  return {
    startLineNumber: position.lineNumber,
    endLineNumber: position.lineNumber,
    startColumn: dollarBefore ? word.startColumn - 1 : word.startColumn,
    endColumn: position.column,
  };
}

function toItems(entries: CompletionEntry[], range: monaco.IRange): monaco.languages.CompletionList {
  return {
    suggestions: entries.map((entry) => ({
      label: entry.label,
      kind: KINDS[entry.kind],
      detail: entry.detail,
      insertText: entry.label,
      range,
      sortText: sortText(entry),
    })),
  };
}

function textBefore(model: Model, position: Position): string {
  return model.getValueInRange({ startLineNumber: 1, startColumn: 1, endLineNumber: position.lineNumber, endColumn: position.column });
}

let registered = false;

// Once per page: the providers read the active tab at each request.
export function registerCompletionProviders(): void {
  if (registered) return;
  registered = true;
  monaco.languages.registerCompletionItemProvider("sql", {
    triggerCharacters: [".", " "],
    provideCompletionItems: (model, position) =>
      toItems(sqlCompletions(textBefore(model, position), model.getValue(), activeCompletionScope()), replaceRange(model, position)),
  });
  monaco.languages.registerCompletionItemProvider("json", {
    triggerCharacters: ['"', ":", "$", "{"],
    provideCompletionItems: (model, position) =>
      toItems(mongoCompletions(textBefore(model, position), activeCompletionScope()), replaceRange(model, position)),
  });
}
