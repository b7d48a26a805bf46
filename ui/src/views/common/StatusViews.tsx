// The loading, empty, notice and error views every panel shows in place of
// its content, one look for all.
import { CircleStop, Inbox, Loader2 } from "lucide-react";

export function LoadingView({ text }: { text: string }) {
  return (
    <div className="flex h-full w-full items-center justify-center gap-2 text-sm text-zinc-400">
      <Loader2 className="h-4 w-4 animate-spin text-[var(--t-accent)]" />
      <span>{text}</span>
    </div>
  );
}

export function EmptyView({ text }: { text: string }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-2 text-sm text-zinc-500">
      <Inbox className="h-8 w-8 text-zinc-600" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

export function NoticeView({ text }: { text: string }) {
  return (
    <div role="status" className="flex h-full w-full flex-col items-center justify-center gap-2 text-sm text-zinc-400">
      <CircleStop className="h-8 w-8 text-amber-500/80" aria-hidden="true" />
      <span>{text}</span>
    </div>
  );
}

// A failure's text exactly as the core gave it, line breaks kept.
export function ErrorBlock({ text }: { text: string }) {
  return (
    <pre className="m-3 whitespace-pre-wrap break-words rounded-md border border-red-500/30 bg-red-500/5 p-3 font-mono text-xs text-[#ef4444] select-text">
      {text}
    </pre>
  );
}
