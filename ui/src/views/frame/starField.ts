// The welcome screen's stars: a fixed pseudo-random pattern, the same on
// every run, computed once when the script loads.
export const STAR_COUNT = 110;

export interface Star {
  x: number;
  y: number;
  size: number;
  minOpacity: number;
  maxOpacity: number;
  duration: number;
  delay: number;
}

// Fractional part of a scaled sine: in [0, 1), fixed per (i, k).
export function starRandom(i: number, k: number): number {
  const value = Math.sin(i * 12.9898 + k * 78.233) * 43758.5453;
  return value - Math.floor(value);
}

function makeStar(i: number): Star {
  return {
    x: starRandom(i, 1) * 100,
    y: starRandom(i, 2) * 100,
    size: starRandom(i, 3) * 1.4 + 0.4,
    minOpacity: starRandom(i, 4) * 0.2 + 0.05,
    maxOpacity: starRandom(i, 5) * 0.5 + 0.4,
    duration: starRandom(i, 6) * 4 + 2.5,
    delay: starRandom(i, 7) * 6,
  };
}

export const STARS: readonly Star[] = Array.from({ length: STAR_COUNT }, (_, i) => makeStar(i));
