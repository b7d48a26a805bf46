// Where a context menu's top left corner goes. The menu's real size is not
// known before it is drawn, so the flip uses an assumed height per row.
export const MENU_WIDTH_PX = 192;
const MENU_ROW_PX = 28;
const MENU_PADDING_PX = 8;
const FLIP_OFFSET_PX = 200;
const POINTER_GAP_PX = 2;

export type MenuPlacement = "flip" | "corner";

interface Viewport {
  width: number;
  height: number;
}

export function assumedMenuHeight(itemCount: number): number {
  return MENU_ROW_PX * itemCount + MENU_PADDING_PX;
}

// "flip": beside the pointer, turned left or up when it would run past the
// window's right or bottom edge. "corner": the top left corner at the pointer.
export function menuPosition(
  x: number,
  y: number,
  itemCount: number,
  viewport: Viewport,
  placement: MenuPlacement = "flip",
): { left: number; top: number } {
  if (placement === "corner") return { left: x, top: y };
  const height = assumedMenuHeight(itemCount);
  const left = x + FLIP_OFFSET_PX > viewport.width ? x - FLIP_OFFSET_PX : x + POINTER_GAP_PX;
  const top = y + height > viewport.height ? y - height : y + POINTER_GAP_PX;
  return { left, top };
}

// A menu of a known height that flips at its own width: beside the pointer,
// or to its left or above it when it would run past the window's edge.
export function fixedMenuPosition(
  x: number,
  y: number,
  size: { width: number; height: number },
  viewport: Viewport,
): { left: number; top: number } {
  const left = x + size.width > viewport.width ? x - size.width : x + POINTER_GAP_PX;
  const top = y + size.height > viewport.height ? y - size.height : y + POINTER_GAP_PX;
  return { left, top };
}
