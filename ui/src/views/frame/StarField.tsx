// The welcome screen's moving background, its painting kept in its own file.
import { type RefObject, useEffect, useRef } from "react";
import { useThemeStore } from "../../stores/themeStore";
import { startStarField } from "./starFieldPainter";

// Background of the welcome screen; it never takes the pointer. The first
// glow takes the theme's accent, so a theme change lays the field anew. The
// hint's dot pulses on the field's clock, so one repaint serves both.
export function StarField({ hintDot }: { hintDot: RefObject<HTMLElement | null> }) {
  const fieldRef = useRef<HTMLDivElement>(null);
  const theme = useThemeStore((state) => state.theme);
  useEffect(() => (fieldRef.current ? startStarField(fieldRef.current, hintDot.current) : undefined), [theme, hintDot]);
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden bg-black" aria-hidden="true">
      <div ref={fieldRef} data-star-field="" className="absolute inset-0" />
    </div>
  );
}
