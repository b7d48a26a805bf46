import { useEffect, useRef } from "react";
import { useThemeStore } from "../../stores/themeStore";
import { startStarField } from "./starFieldPainter";

// Background of the welcome screen; it never takes the pointer. The first
// glow takes the theme's accent, so a theme change paints the field anew.
export function StarField() {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const theme = useThemeStore((state) => state.theme);
  useEffect(() => (canvasRef.current ? startStarField(canvasRef.current) : undefined), [theme]);
  return (
    <div className="pointer-events-none absolute inset-0 overflow-hidden bg-black" aria-hidden="true">
      <canvas ref={canvasRef} data-star-field="" className="absolute inset-0 h-full w-full" />
    </div>
  );
}
