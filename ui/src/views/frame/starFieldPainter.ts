// Paints the welcome screen's field on one canvas. The page is composited in
// software, where a twinkling star anywhere makes the engine repaint the
// whole window each frame, blurred glows included; as stacked elements the
// field kept a core busy. Here everything that does not move is painted once
// into bitmaps, and a frame is a few image copies and 110 dots, at a rate the
// slow twinkle and drift do not need more of.
import { STARS, type Star } from "./starField";

const FRAMES_PER_SECOND = 10;
const GRID_STEP = 48;
const GRID_ALPHA = 0.6 * 0.05;
const NOISE_TILE = 160;
const NOISE_ALPHA = 0.035;
const INDIGO_500 = "#6366f1";
const CYAN_500 = "#06b6d4";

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

// An ellipse under a Gaussian blur of `sigma`: a radial fall-off around the
// ellipse's edge, in a space where the ellipse is a circle. Nothing in it is
// sharp, so it is painted at a quarter of the size and drawn scaled up.
const GLOW_RESOLUTION = 0.25;

function paintGlow(glow: Glow, fieldWidth: number, fieldHeight: number, scale: number) {
  const width = glow.width * fieldWidth;
  const height = glow.height * fieldHeight;
  const margin = 3 * glow.blur * scale;
  const canvas = makeCanvas((width + 2 * margin) * GLOW_RESOLUTION, (height + 2 * margin) * GLOW_RESOLUTION);
  const context = canvas.getContext("2d");
  if (!context) return null;
  const radius = (width / 2) * GLOW_RESOLUTION;
  const sigma = glow.blur * scale * GLOW_RESOLUTION;
  const outer = radius + 3 * sigma;
  context.translate(canvas.width / 2, canvas.height / 2);
  context.scale(1, height / width);
  const gradient = context.createRadialGradient(0, 0, 0, 0, 0, outer);
  const rgb = rgbOf(glow.color);
  const steps = 16;
  for (let i = 0; i <= steps; i += 1) {
    const r = (outer * i) / steps;
    const alpha = (glow.opacity * erfc((r - radius) / (sigma * Math.SQRT2))) / 2;
    gradient.addColorStop(i / steps, `rgba(${rgb}, ${alpha})`);
  }
  context.fillStyle = gradient;
  context.fillRect(-1e5, -1e5, 2e5, 2e5);
  return {
    canvas,
    left: glow.left * fieldWidth - margin,
    top: glow.top * fieldHeight - margin,
    drawWidth: width + 2 * margin,
    drawHeight: height + 2 * margin,
    glow,
    width,
    height,
  };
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

// Black ground and the faint grid: one line along the top and the left of
// every cell.
function paintGround(width: number, height: number, scale: number) {
  const canvas = makeCanvas(width, height);
  const context = canvas.getContext("2d");
  if (!context) return null;
  context.fillStyle = "#000";
  context.fillRect(0, 0, width, height);
  context.fillStyle = `rgba(255, 255, 255, ${GRID_ALPHA})`;
  const step = GRID_STEP * scale;
  for (let x = 0; x < width; x += step) context.fillRect(Math.round(x), 0, Math.max(1, Math.round(scale)), height);
  for (let y = 0; y < height; y += step) context.fillRect(0, Math.round(y), width, Math.max(1, Math.round(scale)));
  return canvas;
}

// Fixed grain: the same picture on every run.
function noiseTile(scale: number) {
  const size = Math.round(NOISE_TILE * scale);
  const canvas = makeCanvas(size, size);
  const context = canvas.getContext("2d");
  if (!context) return null;
  const image = context.createImageData(canvas.width, canvas.height);
  let seed = 0x2f6b1d3;
  for (let i = 0; i < image.data.length; i += 4) {
    seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
    const grey = seed >>> 24;
    image.data[i] = grey;
    image.data[i + 1] = grey;
    image.data[i + 2] = grey;
    image.data[i + 3] = 255;
  }
  context.putImageData(image, 0, 0);
  return canvas;
}

// What lies in front of the stars: the light wedge and the vignette.
function paintFront(width: number, height: number) {
  const canvas = makeCanvas(width, height);
  const context = canvas.getContext("2d");
  if (!context) return null;
  if (typeof context.createConicGradient === "function") {
    // From 200 degrees, clockwise from the top, around a point above the field.
    const wedge = context.createConicGradient(((200 - 90) * Math.PI) / 180, width / 2, -0.1 * height);
    wedge.addColorStop(0, "rgba(255, 255, 255, 0)");
    wedge.addColorStop(20 / 360, "rgba(255, 255, 255, 0.035)");
    wedge.addColorStop(40 / 360, "rgba(255, 255, 255, 0)");
    context.fillStyle = wedge;
    context.fillRect(0, 0, width, height);
  }
  // An ellipse through the corners, clear to 45 % of the way out.
  context.save();
  context.translate(width / 2, height / 2);
  context.scale(1, height / width);
  const reach = (width / 2) * Math.SQRT2;
  const vignette = context.createRadialGradient(0, 0, 0, 0, 0, reach);
  vignette.addColorStop(0.45, "rgba(0, 0, 0, 0)");
  vignette.addColorStop(1, "rgba(0, 0, 0, 0.75)");
  context.fillStyle = vignette;
  context.fillRect(-width / 2, -width / 2, width, width);
  context.restore();
  return canvas;
}

interface Layers {
  ground: HTMLCanvasElement;
  glows: NonNullable<ReturnType<typeof paintGlow>>[];
  noise: CanvasPattern | null;
  front: HTMLCanvasElement;
}

function paintLayers(context: CanvasRenderingContext2D, width: number, height: number, scale: number, accent: string): Layers | null {
  const ground = paintGround(width, height, scale);
  const front = paintFront(width, height);
  if (!ground || !front) return null;
  const painted = glows(accent).map((glow) => paintGlow(glow, width, height, scale));
  const tile = noiseTile(scale);
  return {
    ground,
    front,
    glows: painted.filter((glow) => glow !== null),
    noise: tile ? context.createPattern(tile, "repeat") : null,
  };
}

export function starLook(star: Star, seconds: number): { opacity: number; scale: number } {
  if (seconds < star.delay) return { opacity: star.minOpacity, scale: 1 };
  const amount = pulse(seconds - star.delay, star.duration);
  return { opacity: star.minOpacity + (star.maxOpacity - star.minOpacity) * amount, scale: 1 + 0.15 * amount };
}

function paintFrame(context: CanvasRenderingContext2D, layers: Layers, seconds: number, still: boolean, scale: number) {
  const { width, height } = context.canvas;
  context.globalAlpha = 1;
  context.globalCompositeOperation = "source-over";
  context.drawImage(layers.ground, 0, 0);
  for (const { canvas, left, top, drawWidth, drawHeight, glow, width: boxWidth, height: boxHeight } of layers.glows) {
    const amount = still ? 0 : pulse(seconds, glow.cycle);
    context.drawImage(canvas, left + glow.driftX * boxWidth * amount, top + glow.driftY * boxHeight * amount, drawWidth, drawHeight);
  }
  context.fillStyle = "#fff";
  for (const star of STARS) {
    const look = starLook(star, seconds);
    const size = star.size * scale;
    context.globalAlpha = look.opacity;
    context.beginPath();
    context.arc((star.x / 100) * width + size / 2, (star.y / 100) * height + size / 2, (size / 2) * look.scale, 0, 2 * Math.PI);
    context.fill();
  }
  context.globalAlpha = 1;
  context.drawImage(layers.front, 0, 0);
  if (layers.noise) {
    context.globalAlpha = NOISE_ALPHA;
    context.globalCompositeOperation = "overlay";
    context.fillStyle = layers.noise;
    context.fillRect(0, 0, width, height);
  }
  context.globalAlpha = 1;
  context.globalCompositeOperation = "source-over";
}

// Runs the field on `canvas` until the returned function is called.
export function startStarField(canvas: HTMLCanvasElement): () => void {
  const context = canvas.getContext("2d");
  if (!context || typeof requestAnimationFrame !== "function") return () => undefined;
  const reducedMotion = window.matchMedia?.("(prefers-reduced-motion: reduce)");
  const started = performance.now();
  let layers: Layers | null = null;
  let lastFrame = -Infinity;
  let frame = 0;
  // The screen's first frame goes out with the black ground alone: the field
  // costs tens of milliseconds to lay down, after the page is on screen.
  let firstFrame = true;

  const fit = () => {
    const scale = window.devicePixelRatio || 1;
    const width = Math.round(canvas.clientWidth * scale);
    const height = Math.round(canvas.clientHeight * scale);
    if (width === 0 || height === 0) return;
    canvas.width = width;
    canvas.height = height;
    const accent = getComputedStyle(canvas).getPropertyValue("--t-accent").trim() || INDIGO_500;
    layers = paintLayers(context, width, height, scale, accent);
  };
  // Observing reports the first size at once; only a change repaints.
  const resized = new ResizeObserver(() => {
    const scale = window.devicePixelRatio || 1;
    if (Math.round(canvas.clientWidth * scale) === canvas.width && Math.round(canvas.clientHeight * scale) === canvas.height) return;
    layers = null;
    lastFrame = -Infinity;
  });
  resized.observe(canvas);

  const tick = (now: number) => {
    frame = requestAnimationFrame(tick);
    if (firstFrame) {
      firstFrame = false;
      return;
    }
    if (now - lastFrame < 1000 / FRAMES_PER_SECOND - 2) return;
    lastFrame = now;
    if (!layers) fit();
    if (layers) paintFrame(context, layers, (now - started) / 1000, reducedMotion?.matches ?? false, window.devicePixelRatio || 1);
  };
  frame = requestAnimationFrame(tick);
  return () => {
    cancelAnimationFrame(frame);
    resized.disconnect();
  };
}
