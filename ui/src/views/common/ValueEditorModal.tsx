// The large editor of one value, used by the grid and the document view, that
// saves only what the user changed.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Check, Copy, FileText, X } from "lucide-react";
import type { JsonValue } from "../../lib/bridge/types";
import { formatIfJson, isJsonText, rewriteJson, valueToText } from "../../lib/cells/valueText";
import { copyText } from "./clipboard";

interface ValueEditorProps {
  value: JsonValue | undefined;
  colName: string;
  colType?: string | null;
  tableName?: string | null;
  readOnly: boolean;
  // Why a read-only value cannot be changed; a table without key by default.
  readOnlyReason?: string;
  requireJson: boolean;
  onSave: (text: string) => void;
  onClose: () => void;
  // The text is the user's own, kept from a save that failed: it shows as
  // typed, Save hands it over as it stands, and `error` says why the last
  // attempt failed.
  startsEdited?: boolean;
  // The text stands for no stored value (the bulk editor's, a new
  // document's): Save hands it over even when the user left it as it opened.
  freshText?: boolean;
  error?: string | null;
  // The empty text is stored as a text here (a column that holds text), not
  // as NULL: the empty area says so.
  emptyIsText?: boolean;
}

const COPIED_MS = 2000;

// Counted without splitting the text: it is drawn again after every key.
export function textCounter(text: string, locale?: string): string {
  const chars = `${text.length.toLocaleString(locale)} chars`;
  let lines = text === "" ? 0 : 1;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lines += 1;
  return lines > 1 ? `${chars} · ${lines.toLocaleString(locale)} lines` : chars;
}

interface EditorStart {
  isNull: boolean;
  startText: string;
  shownText: string;
}

function editorStart(value: JsonValue | undefined): EditorStart {
  const isNull = value === null || value === undefined;
  const startText = isNull ? "" : valueToText(value);
  return { isNull, startText, shownText: formatIfJson(startText)[0] };
}

// What a save hands back: nothing when the user changed nothing, so that
// opening a value and saving it never rewrites it (a JSON text only laid out
// anew for reading keeps its own spacing).
function savedText(start: EditorStart, text: string, userEdited: boolean): string | null {
  if (!userEdited) return null;
  return text === start.startText ? null : text;
}

function useCopied() {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = async (text: string) => {
    if (!(await copyText(text))) return;
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
  };
  return { copied, copy };
}

function ToolButton({ label, onClick, active }: { label: string; onClick: () => void; active?: boolean }) {
  const tone = active ? "bg-[var(--t-accent)]/20 text-[var(--t-accent-hover)]" : "text-zinc-400 hover:bg-[var(--t-surface-hover)]";
  return (
    <button type="button" onClick={onClick} className={`rounded px-2 py-0.5 text-[11px] ${tone}`}>
      {label}
    </button>
  );
}

export const NO_KEY_REASON = "Sem chave primária — somente leitura";

function Footer({ readOnly, reason, blocked }: { readOnly: boolean; reason: string; blocked: boolean }) {
  if (readOnly) return <span className="text-zinc-500">{reason}</span>;
  if (blocked) return <span className="text-amber-400">Invalid JSON — fix the syntax to save</span>;
  return (
    <span className="flex items-center gap-1 text-zinc-500">
      <kbd className="rounded border border-[var(--t-border)] px-1">Ctrl</kbd>+
      <kbd className="rounded border border-[var(--t-border)] px-1">Enter</kbd>
      <span>para salvar</span>
    </span>
  );
}

export function ValueEditorModal(props: ValueEditorProps) {
  const { value, colName, colType, tableName, readOnly, readOnlyReason = NO_KEY_REASON, requireJson, onSave, onClose, startsEdited = false, freshText = false, error, emptyIsText = false } = props;
  const start = useMemo(() => editorStart(value), [value]);
  const [text, setText] = useState(startsEdited ? start.startText : start.shownText);
  const [changed, setChanged] = useState(startsEdited || start.shownText !== start.startText);
  const [userEdited, setUserEdited] = useState(startsEdited);
  const [wrap, setWrap] = useState(true);
  const { copied, copy } = useCopied();
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const validJson = useMemo(() => isJsonText(text), [text]);
  const blocked = requireJson && !validJson;

  // The text goes into the field here and when it is rewritten, never from
  // a render: React writes a text area's text back into it after every key,
  // which for a long text rewrote the whole text each time.
  useLayoutEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    area.value = text;
    area.focus();
    area.setSelectionRange(0, 0);
    area.scrollTop = 0;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the text it opened with
  }, []);

  const replace = (next: string) => {
    setText(next);
    setChanged(true);
    setUserEdited(true);
  };
  const rewrite = (indent: number) => {
    const next = rewriteJson(text, indent);
    if (next === null) return;
    if (areaRef.current) areaRef.current.value = next;
    replace(next);
  };
  const save = () => {
    const handed = startsEdited || freshText ? text : savedText(start, text, userEdited);
    if (handed !== null) onSave(handed);
    onClose();
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
      return;
    }
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey) && !readOnly && !blocked) {
      event.preventDefault();
      save();
      return;
    }
    event.stopPropagation();
  };

  return createPortal(
    <div
      className="fixed inset-0 z-[950] flex items-center justify-center bg-black/60 backdrop-blur-sm"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-label={colName}
        data-testid="value-editor"
        className="flex flex-col rounded-lg border border-[var(--t-border)] bg-[var(--t-bg-deep)] shadow-2xl"
        style={{ width: 740, maxWidth: "94vw", height: "76vh", minHeight: 420 }}
        onMouseDown={(event) => event.stopPropagation()}
        onKeyDown={onKeyDown}
      >
        <div className="flex h-10 shrink-0 items-center gap-2 border-b border-[var(--t-border-subtle)] px-3 text-sm">
          <FileText className="h-4 w-4 shrink-0 text-[var(--t-accent)]" />
          <span className="truncate font-semibold text-zinc-100">{colName}</span>
          {colType && <span className="shrink-0 rounded bg-zinc-800 px-1.5 text-[10px] uppercase text-zinc-400">{colType}</span>}
          {tableName && <span className="shrink-0 truncate text-xs text-zinc-500">· {tableName}</span>}
          {readOnly && <span className="shrink-0 rounded border border-zinc-700 px-1.5 text-[10px] text-zinc-400">read-only</span>}
          <button type="button" title="Close" onClick={onClose} className="ml-auto rounded p-1 text-zinc-500 hover:bg-[var(--t-surface-hover)]">
            <X className="h-4 w-4" />
          </button>
        </div>
        <div className="flex h-8 shrink-0 items-center gap-1 border-b border-[var(--t-border-subtle)] px-2">
          {validJson && <ToolButton label="Format JSON" onClick={() => rewrite(2)} />}
          {validJson && <ToolButton label="Minify" onClick={() => rewrite(0)} />}
          <ToolButton label="Wrap" active={wrap} onClick={() => setWrap(!wrap)} />
          <span className="ml-auto text-[11px] text-zinc-500" data-testid="value-editor-counter">
            {textCounter(text)}
          </span>
          <button type="button" onClick={() => void copy(text)} className="flex items-center gap-1 rounded px-2 py-0.5 text-[11px] text-zinc-400 hover:bg-[var(--t-surface-hover)]">
            {copied ? <Check className="h-3 w-3" /> : <Copy className="h-3 w-3" />}
            {copied ? "Copied" : "Copy"}
          </button>
        </div>
        {error && (
          <div role="alert" data-testid="value-editor-error" className="shrink-0 border-b border-red-500/30 bg-red-500/10 px-3 py-1.5 text-[11px] break-words whitespace-pre-wrap text-red-300">
            {error}
          </div>
        )}
        <div className="relative min-h-0 flex-1">
          <textarea
            ref={areaRef}
            readOnly={readOnly}
            spellCheck={false}
            autoCorrect="off"
            autoCapitalize="off"
            placeholder={readOnly ? undefined : emptyIsText ? "Texto vazio…" : "Valor vazio (NULL)…"}
            wrap={wrap ? "soft" : "off"}
            onChange={(event) => replace(event.target.value)}
            className={`h-full w-full resize-none bg-transparent p-3 font-mono text-xs text-zinc-100 outline-none ${
              wrap ? "whitespace-pre-wrap break-all" : "overflow-x-auto whitespace-pre"
            } ${readOnly ? "opacity-70" : ""}`}
            style={{ tabSize: 2 }}
          />
          {start.isNull && !changed && text === "" && (
            <span className="pointer-events-none absolute top-3 left-3 font-mono text-xs text-zinc-600 italic">NULL</span>
          )}
        </div>
        <div className="flex h-11 shrink-0 items-center justify-between border-t border-[var(--t-border-subtle)] px-3 text-[11px]">
          <Footer readOnly={readOnly} reason={readOnlyReason} blocked={blocked} />
          <div className="flex gap-2">
            <button type="button" onClick={onClose} className="rounded border border-[var(--t-border)] px-3 py-1 text-xs text-zinc-300 hover:bg-[var(--t-surface-hover)]">
              {readOnly ? "Fechar" : "Cancelar"}
            </button>
            {!readOnly && (
              <button
                type="button"
                disabled={!changed || blocked}
                onClick={save}
                className="rounded bg-[var(--t-accent)] px-3 py-1 text-xs text-white disabled:opacity-40"
              >
                Salvar
              </button>
            )}
          </div>
        </div>
      </div>
    </div>,
    document.body,
  );
}
