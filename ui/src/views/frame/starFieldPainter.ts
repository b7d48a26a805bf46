// Lays out the welcome screen's field once and changes only what moves.
// The page is painted in software, with no compositor, and every frame the
// engine draws costs the web process and the window some milliseconds, as
// much for one star as for a handful, and far more for a large box; past
// about ten changed places the engine repaints the box around them all.
// So the ground, grid, wedge, vignette and grain are fixed gradients and one
// small tile, each glow is a small bitmap painted once and moved, each star a
// dot, and one clock, stepping every few seconds, makes the one frame of that
// step: the stars that changed a level (a few at most), the hint's dot and
// the place of one glow. The glows move in turn, by less than the eye can
// tell on a blur that wide.
import { STARS, type Star } from "./starField";

const GRID_STEP = 48;
const GRID_ALPHA = 0.6 * 0.05;
const NOISE_TILE = 160;
const NOISE_ALPHA = 0.035;
const INDIGO_500 = "#6366f1";
const CYAN_500 = "#06b6d4";
// The clock's step: each step is at most one frame. A frame costs the two
// processes about the same whether it changes one dot or ten (the engine
// sends and draws the whole window each time), so the field makes few
// frames: at one a second they were most of the window's idle processor use.
const STEP_MS = 4000;
// Stars changed by one step at most: with the dot, fewer than the ten
// changed places past which the engine repaints the box around them all.
const STARS_PER_STEP = 7;
// A moved glow repaints its whole box, most of the field, which costs far
// more than a frame of stars: each glow is placed anew once in this many
// seconds, the three in turn, a third of it apart, so no frame moves more
// than one and every other frame moves none. The turn is a whole number of
// steps, and no multiple of the glows' cycles, so each glow is seen to move.
const GLOW_STEP_SECONDS = 24;
const GLOW_TURN_SECONDS = GLOW_STEP_SECONDS / 3;
// Levels a star passes through on its way up, and again on its way down.
const TWINKLE_LEVELS = 6;
// The hint's dot: from dim to lit and back once per cycle, seen at each step
// as dim or lit in turn.
const HINT_DOT_CYCLE = (2 * STEP_MS) / 1000;
const HINT_DOT_DIM = 0.35;
const HINT_DOT_LIT = 1;

interface Glow {
  // Box in fractions of the field; drift peak in fractions of the box.
  left: number;
  top: number;
  width: number;
  height: number;
  color: string;
  opacity: number;
  blur: number;
  cycle: number;
  driftX: number;
  driftY: number;
}

function glows(accent: string): Glow[] {
  return [
    { left: -0.1, top: -0.2, width: 0.55, height: 0.6, color: accent, opacity: 0.13, blur: 120, cycle: 18, driftX: 0.06, driftY: 0.04 },
    { left: 0.65, top: 0.25, width: 0.5, height: 0.55, color: INDIGO_500, opacity: 0.1, blur: 130, cycle: 22, driftX: -0.05, driftY: 0.06 },
    { left: 0.25, top: 0.75, width: 0.5, height: 0.5, color: CYAN_500, opacity: 0.07, blur: 140, cycle: 26, driftX: 0.04, driftY: -0.05 },
  ];
}

// CSS's ease-in-out, near enough for a slow cycle.
const easeInOut = (t: number) => (1 - Math.cos(Math.PI * t)) / 2;

// 0 at the start and end of a cycle, 1 at its middle, eased both ways.
export function pulse(seconds: number, cycle: number): number {
  const phase = (seconds / cycle) % 1;
  return easeInOut(phase < 0.5 ? phase * 2 : (1 - phase) * 2);
}

export function starLook(star: Star, seconds: number): { opacity: number; scale: number } {
  if (seconds < star.delay) return { opacity: star.minOpacity, scale: 1 };
  const amount = pulse(seconds - star.delay, star.duration);
  return { opacity: star.minOpacity + (star.maxOpacity - star.minOpacity) * amount, scale: 1 + 0.15 * amount };
}

// The star's twinkle at `seconds`, rounded to one of its levels: 0 is its
// least light and scale, TWINKLE_LEVELS its most.
export function starLevel(star: Star, seconds: number): number {
  if (seconds < star.delay) return 0;
  return Math.round(pulse(seconds - star.delay, star.duration) * TWINKLE_LEVELS);
}

// A dot this small shows its scale only as light: a pixel lit by a smaller
// or larger part of its area. So the scale goes into the opacity, and a
// change repaints the dot's one fixed box rather than its old and new boxes.
// Kept below 1: a fully opaque dot would leave its paint layer, and each such
// change repaints far more than the dot.
const MOST_OPACITY = 0.99;

// A circle's share of its square.
const STAR_SHARE = Math.PI / 4;

export function starOpacityAt(star: Star, level: number): number {
  const amount = level / TWINKLE_LEVELS;
  const scale = 1 + 0.15 * amount;
  return Math.min(MOST_OPACITY, (star.minOpacity + (star.maxOpacity - star.minOpacity) * amount) * scale * scale * STAR_SHARE);
}

// How far out a glow has drifted at `seconds`, 0 to 1, held between steps.
// The glow at `index` first moves at `index` turns.
export function glowDrift(cycle: number, seconds: number, index = 0): number {
  const since = seconds - index * GLOW_TURN_SECONDS;
  if (since < 0) return 0;
  return pulse(Math.floor(since / GLOW_STEP_SECONDS) * GLOW_STEP_SECONDS + index * GLOW_TURN_SECONDS, cycle);
}

// The dot's colour: the accent over the black behind it, `share` of it lit.
const hintDotColor = (share: number) => `color-mix(in srgb, var(--t-accent) ${Math.round(share * 100)}%, #000)`;

export function hintDotShare(seconds: number): number {
  const phase = (seconds / HINT_DOT_CYCLE) % 1;
  const lit = phase < 0.5 ? phase * 2 : (1 - phase) * 2;
  return HINT_DOT_DIM + (HINT_DOT_LIT - HINT_DOT_DIM) * lit;
}

// Complementary error function (Abramowitz and Stegun 7.1.26).
function erfc(x: number): number {
  const t = 1 / (1 + 0.3275911 * Math.abs(x));
  const poly = t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429))));
  const value = poly * Math.exp(-x * x);
  return x >= 0 ? value : 2 - value;
}

function makeCanvas(width: number, height: number): HTMLCanvasElement {
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.ceil(width));
  canvas.height = Math.max(1, Math.ceil(height));
  return canvas;
}

// "r, g, b" of any colour the canvas parses (the theme's accent may be in
// any CSS form).
function rgbOf(color: string): string {
  const probe = makeCanvas(1, 1).getContext("2d", { willReadFrequently: true });
  if (!probe) return "99, 102, 241";
  probe.fillStyle = color;
  probe.fillRect(0, 0, 1, 1);
  const [r, g, b] = probe.getImageData(0, 0, 1, 1).data;
  return `${r}, ${g}, ${b}`;
}

function place(element: HTMLElement, style: Partial<CSSStyleDeclaration>): HTMLElement {
  Object.assign(element.style, { position: "absolute", pointerEvents: "none", ...style });
  return element;
}

function layer(style: Partial<CSSStyleDeclaration>): HTMLElement {
  return place(document.createElement("div"), { inset: "0", ...style });
}

// Black ground and the faint grid: one line along the top and the left of
// every cell.
function ground(): HTMLElement {
  const line = `rgba(255, 255, 255, ${GRID_ALPHA}) 1px, transparent 1px`;
  return layer({
    background: `linear-gradient(to right, ${line}), linear-gradient(to bottom, ${line}), #000`,
    backgroundSize: `${GRID_STEP}px ${GRID_STEP}px, ${GRID_STEP}px ${GRID_STEP}px, auto`,
  });
}

// An ellipse under a Gaussian blur of `sigma`: a radial fall-off around the
// ellipse's edge, in a space where the ellipse is a circle. Nothing in it is
// sharp, so it is painted at a quarter of the size and shown scaled up.
const GLOW_RESOLUTION = 0.25;
const GLOW_REACH = 2;

function glowElement(glow: Glow, fieldWidth: number, fieldHeight: number): HTMLCanvasElement | null {
  const width = glow.width * fieldWidth;
  const height = glow.height * fieldHeight;
  // Past two sigmas the blur adds less than one level of any colour.
  const margin = GLOW_REACH * glow.blur;
  const canvas = makeCanvas((width + 2 * margin) * GLOW_RESOLUTION, (height + 2 * margin) * GLOW_RESOLUTION);
  const context = canvas.getContext("2d");
  if (!context) return null;
  const radius = (width / 2) * GLOW_RESOLUTION;
  const sigma = glow.blur * GLOW_RESOLUTION;
  const outer = radius + GLOW_REACH * sigma;
  context.translate(canvas.width / 2, canvas.height / 2);
  context.scale(1, height / width);
  const gradient = context.createRadialGradient(0, 0, 0, 0, 0, outer);
  const rgb = rgbOf(glow.color);
  const steps = 16;
  for (let i = 0; i <= steps; i += 1) {
    const r = (outer * i) / steps;
    // Clear at the rim, so the box's edge never shows.
    const alpha = i === steps ? 0 : (glow.opacity * erfc((r - radius) / (sigma * Math.SQRT2))) / 2;
    gradient.addColorStop(i / steps, `rgba(${rgb}, ${alpha})`);
  }
  context.fillStyle = gradient;
  context.fillRect(-1e5, -1e5, 2e5, 2e5);
  place(canvas, {
    left: `${glow.left * fieldWidth - margin}px`,
    top: `${glow.top * fieldHeight - margin}px`,
    width: `${width + 2 * margin}px`,
    height: `${height + 2 * margin}px`,
  });
  return canvas;
}

// A square dot: a rounded one is painted under a clip that costs far more
// than the dot, each time it changes. At a pixel or two the eye sees only
// the light, so the square gives the circle's share of it (see STAR_SHARE).
function starElement(star: Star): HTMLElement {
  return place(document.createElement("span"), {
    left: `${star.x}%`,
    top: `${star.y}%`,
    width: `${star.size}px`,
    height: `${star.size}px`,
    background: "#fff",
    opacity: starOpacityAt(star, 0).toFixed(3),
  });
}

// What lies in front of the stars: a light wedge from 200 degrees around a
// point above the field, and a vignette on an ellipse through the corners,
// clear to 45 % of the way out.
function front(): HTMLElement {
  return layer({
    background:
      "conic-gradient(from 200deg at 50% -10%, rgba(255, 255, 255, 0) 0deg, rgba(255, 255, 255, 0.035) 20deg, rgba(255, 255, 255, 0) 40deg), " +
      "radial-gradient(ellipse farthest-corner at 50% 50%, rgba(0, 0, 0, 0) 45%, rgba(0, 0, 0, 0.75) 100%)",
  });
}

// Fixed grain: the same picture on every run. It was an overlay blend over
// the field; a blend makes the engine repaint the whole field under any dot
// that changes. Over a ground this dark an overlay only darkens or lightens
// by a share of what lies below, so the grain is drawn as plain dark specks
// holding the darkening half, the lightening half being under one level.
function noiseUrl(): string | null {
  const canvas = makeCanvas(NOISE_TILE, NOISE_TILE);
  const context = canvas.getContext("2d");
  if (!context) return null;
  const image = context.createImageData(canvas.width, canvas.height);
  let seed = 0x2f6b1d3;
  for (let i = 0; i < image.data.length; i += 4) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const grey = seed >>> 24;
    image.data[i + 3] = grey < 128 ? Math.round(NOISE_ALPHA * (255 - 2 * grey)) : 0;
  }
  context.putImageData(image, 0, 0);
  return canvas.toDataURL();
}

let grain: string | null | undefined;

function noise(): HTMLElement | null {
  grain ??= noiseUrl();
  if (!grain) return null;
  return layer({
    backgroundImage: `url("${grain}")`,
    backgroundSize: `${NOISE_TILE}px ${NOISE_TILE}px`,
  });
}

interface MovingStar {
  element: HTMLElement;
  star: Star;
  level: number;
  since: number;
}

interface Moving {
  stars: MovingStar[];
  glows: { element: HTMLElement; glow: Glow; index: number; drift: number; width: number; height: number }[];
}

// The stars whose level at `seconds` differs from the one shown, furthest
// behind first, then the longest unchanged; at most `limit` of them.
export function starsBehind(stars: readonly MovingStar[], seconds: number, limit: number): { entry: MovingStar; level: number }[] {
  return stars
    .map((entry) => ({ entry, level: starLevel(entry.star, seconds) }))
    .filter(({ entry, level }) => level !== entry.level)
    .sort((a, b) => Math.abs(b.level - b.entry.level) - Math.abs(a.level - a.entry.level) || a.entry.since - b.entry.since)
    .slice(0, limit);
}

// The clock's step at `elapsedMs` since the field started: the nearest, so a
// timer that fires a little early or late shows the step it was meant for.
export const stepAt = (elapsedMs: number) => Math.max(0, Math.round(elapsedMs / STEP_MS));

// Time from `elapsedMs` to the step after it, never negative.
export const msToStepAfter = (step: number, elapsedMs: number) => Math.max(0, (step + 1) * STEP_MS - elapsedMs);

function moveGlow(element: HTMLElement, glow: Glow, drift: number, width: number, height: number) {
  const dx = glow.driftX * glow.width * width * drift;
  const dy = glow.driftY * glow.height * height * drift;
  element.style.transform = `translate(${dx.toFixed(1)}px, ${dy.toFixed(1)}px)`;
}

// Builds the field inside `field` and runs it, with `hintDot` pulsing on the
// same clock, until the returned function is called. Nothing changes while
// the page is hidden (the window minimised or on another workspace) or while
// something is laid over the field.
export function startStarField(field: HTMLElement, hintDot: HTMLElement | null): () => void {
  const reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)");
  const started = performance.now();
  let moving: Moving = { stars: [], glows: [] };
  let built = { width: 0, height: 0 };
  let ticking = 0;
  let dotColor = "";

  const show = (seconds: number) => {
    for (const { entry, level } of starsBehind(moving.stars, seconds, STARS_PER_STEP)) {
      entry.level = level;
      entry.since = seconds;
      entry.element.style.opacity = starOpacityAt(entry.star, level).toFixed(3);
    }
    for (const entry of moving.glows) {
      const drift = glowDrift(entry.glow.cycle, seconds, entry.index);
      if (drift === entry.drift) continue;
      entry.drift = drift;
      moveGlow(entry.element, entry.glow, drift, entry.width, entry.height);
    }
    const color = hintDotColor(hintDotShare(seconds));
    if (hintDot && color !== dotColor) hintDot.style.backgroundColor = dotColor = color;
  };
  // Steps keep to the field's start, so a late timer does not push the rest.
  const run = () => {
    const step = stepAt(performance.now() - started);
    show((step * STEP_MS) / 1000);
    ticking = window.setTimeout(run, msToStepAfter(step, performance.now() - started));
  };

  const covered = () => {
    if (document.hidden) return true;
    const box = field.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return true;
    const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return top !== null && !(field.parentElement?.parentElement ?? field).contains(top);
  };
  const runOrStop = () => {
    clearTimeout(ticking);
    ticking = 0;
    if (!covered()) run();
  };

  const build = () => {
    const width = field.clientWidth;
    const height = field.clientHeight;
    if (width === 0 || height === 0 || (width === built.width && height === built.height)) return;
    built = { width, height };
    const accent = getComputedStyle(field).getPropertyValue("--t-accent").trim() || INDIGO_500;
    const glowsStill = reducedMotion?.matches ?? false;
    const parts: HTMLElement[] = [ground()];
    moving = { stars: [], glows: [] };
    for (const glow of glows(accent)) {
      const element = glowElement(glow, width, height);
      if (!element) continue;
      parts.push(element);
      if (!glowsStill) moving.glows.push({ element, glow, index: moving.glows.length, drift: 0, width, height });
    }
    for (const star of STARS) {
      const element = starElement(star);
      parts.push(element);
      moving.stars.push({ element, star, level: 0, since: 0 });
    }
    parts.push(front());
    const grainLayer = noise();
    if (grainLayer) parts.push(grainLayer);
    field.replaceChildren(...parts);
    runOrStop();
  };

  // The screen's first frame goes out with the black ground alone: the field
  // is laid down once that frame is out (the connection list is in it, and
  // the field's build would hold back the frame after), and again when its
  // size changes.
  let pending = 0;
  const scheduleBuild = () => {
    clearTimeout(pending);
    pending = window.setTimeout(build, 0);
  };
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(scheduleBuild);
  });
  const resized = new ResizeObserver(() => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(scheduleBuild);
  });
  resized.observe(field);
  // Dialogs and full-window views are laid over the page from its body.
  const overlays = new MutationObserver(runOrStop);
  overlays.observe(document.body, { childList: true });
  document.addEventListener("visibilitychange", runOrStop);
  const motionChanged = () => {
    built = { width: 0, height: 0 };
    scheduleBuild();
  };
  reducedMotion?.addEventListener?.("change", motionChanged);

  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(pending);
    clearTimeout(ticking);
    resized.disconnect();
    overlays.disconnect();
    document.removeEventListener("visibilitychange", runOrStop);
    reducedMotion?.removeEventListener?.("change", motionChanged);
    field.replaceChildren();
  };
}
