// A JSON value drawn as a foldable tree with its filter's matches marked, and
// exact numbers and absent fields shown as they are.
import { ChevronDown, ChevronRight } from "lucide-react";
import { useState } from "react";
import { isExactNumber } from "../../lib/bridge/exactJson";
import type { JsonValue as Value } from "../../lib/bridge/types";
import { isAbsentMarker } from "../../lib/cells/valueText";
import {
  ARRAY_FIRST_ITEMS,
  ARRAY_MORE_ITEMS,
  countWord,
  dateTooltip,
  hiddenJsonText,
  highlightPieces,
  isPlainObject,
  parseExtendedScalar,
  STRING_CUT_CHARS,
  HIDDEN_TEXT_MAX_CHARS,
} from "./documentModel";

const NO_SELECT = "select-none";

// Marks are built from text nodes, so a value can never inject markup.
export function HighlightedText({ text, filter }: { text: string; filter: string }) {
  if (!filter) return <>{text}</>;
  return (
    <>
      {highlightPieces(text, filter).map((piece, index) =>
        piece.marked ? (
          <mark key={index} className="rounded-sm bg-amber-400/40 text-inherit">
            {piece.text}
          </mark>
        ) : (
          piece.text
        ),
      )}
    </>
  );
}

// Invisible to the eye, present for assistive technology and in a selection.
function HiddenText({ text }: { text: string | null }) {
  return text === null ? null : <span className="sr-only" data-hidden-text="">{text}</span>;
}

function JsonString({ value, filter }: { value: string; filter: string }) {
  const [whole, setWhole] = useState(false);
  if (value.length <= STRING_CUT_CHARS) {
    return (
      <span className="text-emerald-400">
        "<HighlightedText text={value} filter={filter} />"
      </span>
    );
  }
  const rest = value.length - STRING_CUT_CHARS;
  return (
    <span className="text-emerald-400">
      "<HighlightedText text={whole ? value : value.slice(0, STRING_CUT_CHARS)} filter={filter} />
      {!whole && (
        <>
          <span aria-hidden="true" className={NO_SELECT}>
            …
          </span>
          <HiddenText text={value.length <= HIDDEN_TEXT_MAX_CHARS ? value.slice(STRING_CUT_CHARS) : null} />
        </>
      )}
      "
      <button type="button" onClick={() => setWhole(!whole)} className={`${NO_SELECT} ml-1 rounded px-1 text-[0.8em] text-zinc-400 hover:bg-zinc-700`}>
        {whole ? "show less" : `+${rest.toLocaleString()} chars`}
      </button>
    </span>
  );
}

interface JsonValueProps {
  value: Value;
  depth: number;
  expandDepth: number;
  filter: string;
  after?: string;
}

function Scalar({ value, filter, after }: { value: Value; filter: string; after: string }) {
  const extended = parseExtendedScalar(value);
  if (extended?.kind === "oid") {
    return (
      <span title="ObjectId" className="text-orange-300">
        ObjectId("<HighlightedText text={extended.text} filter={filter} />"){after}
      </span>
    );
  }
  if (extended?.kind === "date") {
    return (
      <span title={dateTooltip(extended.text)} className="text-cyan-300">
        ISODate("<HighlightedText text={extended.text} filter={filter} />"){after}
      </span>
    );
  }
  if (extended?.kind === "decimal") {
    return (
      <span title="Decimal128" className="text-sky-300">
        <HighlightedText text={extended.text} filter={filter} />
        {after}
      </span>
    );
  }
  if (isAbsentMarker(value)) return <span className="text-zinc-500">undefined{after}</span>;
  if (value === null) return <span className="text-zinc-500">null{after}</span>;
  if (typeof value === "boolean") return <span className="text-violet-300">{value ? "true" : "false"}{after}</span>;
  if (typeof value === "number" || isExactNumber(value)) {
    return (
      <span className="text-sky-300">
        <HighlightedText text={String(value)} filter={filter} />
        {after}
      </span>
    );
  }
  if (typeof value === "string") {
    return (
      <>
        <JsonString value={value} filter={filter} />
        {after}
      </>
    );
  }
  return (
    <>
      {String(value)}
      {after}
    </>
  );
}

export function JsonValue({ value, depth, expandDepth, filter, after = "" }: JsonValueProps) {
  if (Array.isArray(value)) {
    if (value.length === 0) return <>[]{after}</>;
    return <JsonArray items={value} depth={depth} expandDepth={expandDepth} filter={filter} after={after} />;
  }
  if (isPlainObject(value) && !parseExtendedScalar(value) && !isAbsentMarker(value)) {
    if (Object.keys(value).length === 0) return <>{"{}"}{after}</>;
    return <JsonObject object={value} depth={depth} expandDepth={expandDepth} filter={filter} after={after} />;
  }
  return <Scalar value={value} filter={filter} after={after} />;
}

function FoldToggle({ open, title, onClick }: { open: boolean; title: string; onClick: () => void }) {
  const Icon = open ? ChevronDown : ChevronRight;
  return (
    <button type="button" title={title} aria-expanded={open} onClick={onClick} className={`${NO_SELECT} inline-flex align-middle text-zinc-500 hover:text-zinc-200`}>
      <Icon className="h-3 w-3" />
    </button>
  );
}

function Folded({ open, value, label, onClick, title }: { open: boolean; value: Value; label: string; onClick: () => void; title: string }) {
  return (
    <>
      <FoldToggle open={open} title={title} onClick={onClick} />
      <span aria-hidden="true" className={`${NO_SELECT} cursor-pointer text-zinc-400`} onClick={onClick}>
        {label}
      </span>
      <HiddenText text={hiddenJsonText(value)} />
    </>
  );
}

interface ContainerProps {
  depth: number;
  expandDepth: number;
  filter: string;
  after: string;
}

function JsonArray({ items, depth, expandDepth, filter, after }: ContainerProps & { items: Value[] }) {
  const [open, setOpen] = useState(depth < expandDepth);
  const [shown, setShown] = useState(ARRAY_FIRST_ITEMS);
  const title = `Array · ${countWord(items.length, "item")}`;
  const flip = () => setOpen(!open);
  if (!open) return <><Folded open={false} value={items} label={` [${items.length}]`} onClick={flip} title={title} />{after}</>;
  const remaining = items.length - Math.min(shown, items.length);
  return (
    <>
      <FoldToggle open title={title} onClick={flip} /> [
      <div className="pl-4">
        {items.slice(0, shown).map((item, index) => (
          <div key={index}>
            <span className={`${NO_SELECT} text-zinc-500`}>{index}: </span>
            <JsonValue value={item} depth={depth + 1} expandDepth={expandDepth} filter={filter} after={index < items.length - 1 ? "," : ""} />
          </div>
        ))}
        {remaining > 0 && (
          <button type="button" onClick={() => setShown(shown + ARRAY_MORE_ITEMS)} className={`${NO_SELECT} rounded px-1 text-zinc-400 hover:bg-zinc-700`}>
            show more · {remaining.toLocaleString()} remaining
          </button>
        )}
      </div>
      ]{after}
    </>
  );
}

function JsonObject({ object, depth, expandDepth, filter, after }: ContainerProps & { object: Record<string, Value> }) {
  const [open, setOpen] = useState(depth < expandDepth);
  const keys = Object.keys(object);
  const title = `Document · ${countWord(keys.length, "field")}`;
  const flip = () => setOpen(!open);
  if (!open) return <><Folded open={false} value={object} label={` {${keys.length}}`} onClick={flip} title={title} />{after}</>;
  return (
    <>
      <FoldToggle open title={title} onClick={flip} /> {"{"}
      <div className="pl-4">
        {keys.map((key, index) => (
          <div key={key}>
            <span className="text-rose-300">
              "<HighlightedText text={key} filter={filter} />"
            </span>
            :{" "}
            <JsonValue value={object[key]} depth={depth + 1} expandDepth={expandDepth} filter={filter} after={index < keys.length - 1 ? "," : ""} />
          </div>
        ))}
      </div>
      {"}"}
      {after}
    </>
  );
}
