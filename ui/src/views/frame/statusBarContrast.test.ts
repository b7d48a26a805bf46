// The status bar's text on its background in every theme, read from the
// palettes the page ships: at least 4.5 to 1, the contrast that keeps small
// text readable.
// @ts-expect-error -- the page's types leave Node's out; the test runs under Node
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { THEMES } from "../../stores/themeStore";

// Read as the file stands: an import of it would go through the style pipeline.
const css: string = readFileSync(new URL("../../index.css", import.meta.url), "utf8");

// The custom properties a theme's rule sets; the Dark palette's are the
// plain root's, which every other theme starts from.
function palette(id: string): Record<string, string> {
  const selector = id === "dark" ? ":root" : `:root[data-theme="${id}"]`;
  const read = (from: string) => {
    const body = css.match(new RegExp(`${from.replace(/[[\]"]/g, "\\$&")}\\s*\\{([^}]*)\\}`))?.[1] ?? "";
    return Object.fromEntries([...body.matchAll(/(--[\w-]+):\s*([^;]+);/g)].map(([, name, value]) => [name, value.trim()]));
  };
  return { ...read(":root"), ...read(selector) };
}

function luminance(hex: string): number {
  const channels = hex.match(/^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i);
  if (!channels) throw new Error(`not a #rrggbb colour: ${hex}`);
  const [r, g, b] = channels.slice(1).map((pair) => {
    const c = parseInt(pair, 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string): number {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

describe("contrast", () => {
  it.each([
    ["#ffffff", "#000000", 21],
    ["#ffffff", "#f59e0b", 2.15],
    ["#777777", "#ffffff", 4.48],
  ])("of %s on %s is %s", (text, background, ratio) => {
    expect(contrast(text, background)).toBeCloseTo(ratio, 2);
  });
});

describe("the status bar's text", () => {
  // The bar while connected takes the theme's accent, otherwise its deepest background.
  it.each(THEMES.map((theme) => [theme.label, theme.id]))("is readable in the %s theme", (_label, id) => {
    const colours = palette(id);
    expect(contrast(colours["--t-on-accent"], colours["--t-accent"])).toBeGreaterThanOrEqual(4.5);
    expect(contrast(colours["--t-status-idle"], colours["--t-bg-deep"])).toBeGreaterThanOrEqual(4.5);
  });
});
