import { STARS } from "./starField";

// Background of the welcome screen; it never takes the pointer.
export function StarField() {
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden bg-black" aria-hidden="true">
      <div
        className="absolute inset-0 opacity-[0.05]"
        style={{
          backgroundImage:
            "linear-gradient(rgba(255,255,255,0.6) 1px, transparent 1px), linear-gradient(90deg, rgba(255,255,255,0.6) 1px, transparent 1px)",
          backgroundSize: "48px 48px",
        }}
      />
      <div className="glow-drift-a absolute -left-[10%] -top-[20%] h-[60%] w-[55%] rounded-full bg-[var(--t-accent)] opacity-[0.13] blur-[120px]" />
      <div className="glow-drift-b absolute -right-[15%] top-[25%] h-[55%] w-[50%] rounded-full bg-indigo-500 opacity-[0.10] blur-[130px]" />
      <div className="glow-drift-c absolute -bottom-[25%] left-[25%] h-[50%] w-[50%] rounded-full bg-cyan-500 opacity-[0.07] blur-[140px]" />
      {STARS.map((star, index) => (
        <span
          key={index}
          className="star"
          style={
            {
              left: `${star.x}%`,
              top: `${star.y}%`,
              width: star.size,
              height: star.size,
              animationDuration: `${star.duration}s`,
              animationDelay: `${star.delay}s`,
              "--star-min": star.minOpacity,
              "--star-max": star.maxOpacity,
            } as React.CSSProperties
          }
        />
      ))}
      <div
        className="absolute inset-0"
        style={{ background: "conic-gradient(from 200deg at 50% -10%, transparent 0deg, rgba(255,255,255,0.035) 20deg, transparent 40deg)" }}
      />
      <div
        className="absolute inset-0 opacity-[0.035] mix-blend-overlay"
        style={{
          backgroundImage:
            "url(\"data:image/svg+xml;utf8,<svg xmlns='http://www.w3.org/2000/svg' width='160' height='160'><filter id='n'><feTurbulence type='fractalNoise' baseFrequency='0.9' numOctaves='2'/></filter><rect width='100%' height='100%' filter='url(%23n)'/></svg>\")",
        }}
      />
      <div className="absolute inset-0" style={{ background: "radial-gradient(ellipse at center, transparent 45%, rgba(0,0,0,0.75) 100%)" }} />
    </div>
  );
}
