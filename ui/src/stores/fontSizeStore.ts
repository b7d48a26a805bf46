// The font size of the results grid and the document view, stepped within
// its limits and kept between runs.
import { create } from "zustand";
import { persist } from "zustand/middleware";
import { preferenceOptions } from "./preferenceStorage";

const DEFAULT_FONT_SIZE = 12;
export const MIN_FONT_SIZE = 10;
export const MAX_FONT_SIZE = 16;

interface FontSizeData {
  fontSize: number;
}

interface FontSizeState extends FontSizeData {
  increase: () => void;
  decrease: () => void;
}

// A step at a limit still writes the record again.
export const useFontSizeStore = create<FontSizeState>()(
  persist(
    (set) => ({
      fontSize: DEFAULT_FONT_SIZE,
      increase: () => set((state) => ({ fontSize: Math.min(MAX_FONT_SIZE, state.fontSize + 1) })),
      decrease: () => set((state) => ({ fontSize: Math.max(MIN_FONT_SIZE, state.fontSize - 1) })),
    }),
    preferenceOptions<FontSizeState, FontSizeData>("ostrel-font-size", ["fontSize"]),
  ),
);
