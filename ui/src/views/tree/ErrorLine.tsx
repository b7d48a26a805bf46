// The text of a failed load the user started, beneath the node it belongs to.
const INDENT_BY_DEPTH = ["pl-2", "pl-7", "pl-12"];

export function ErrorLine({ text, depth }: { text: string; depth: number }) {
  return (
    <div
      role="alert"
      title={text}
      className={`flex h-9 items-center pr-2 text-[11px] leading-tight text-[#ef4444] select-text ${INDENT_BY_DEPTH[depth] ?? "pl-12"}`}
    >
      <span className="line-clamp-2 break-words">{text}</span>
    </div>
  );
}
