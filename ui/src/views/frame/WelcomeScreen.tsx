// The main area while no connection is open.
import { useRef } from "react";
import { StarField } from "./StarField";

const rise = (delayMs: number) => ({ animationDelay: `${delayMs}ms` });

export function WelcomeScreen() {
  const hintDot = useRef<HTMLSpanElement>(null);
  return (
    <div className="relative flex h-full w-full items-center justify-center overflow-hidden">
      <StarField hintDot={hintDot} />
      <div className="relative flex flex-col items-center text-center">
        <div className="welcome-rise relative" style={rise(0)}>
          {/* A gradient, not a blur filter: a blur is painted again with every star behind it. */}
          <div className="absolute -inset-12 opacity-40" style={{ background: "radial-gradient(closest-side, var(--t-accent), transparent)" }} />
          <img src="/logo-white.svg" alt="" width={172} height={172} className="relative h-[172px] w-[172px]" draggable={false} />
        </div>
        <h1 className="welcome-rise mt-6 text-3xl font-semibold tracking-tight text-zinc-100" style={rise(120)}>
          <span>Ostrel Database</span> <span className="text-[var(--t-accent)]">Management</span>
        </h1>
        <p className="welcome-rise mt-2 text-sm text-zinc-400" style={rise(240)}>
          Every database. One workspace.
        </p>
      </div>
      <div className="welcome-rise absolute bottom-8 flex items-center gap-2 text-xs text-zinc-500" style={rise(520)}>
        {/* Pulses by its colour, never by opacity: under the risen line's transform a translucent dot is painted through a layer far larger than the dot. */}
        <span ref={hintDot} className="hint-dot h-1.5 w-1.5 rounded-full" />
        <span>
          Click <strong className="font-semibold text-zinc-200">+</strong> in the sidebar to connect
        </span>
      </div>
    </div>
  );
}
