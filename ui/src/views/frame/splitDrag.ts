// The editor's share of the split area for a pointer at clientY, unrounded
// and unclamped (the layout store clamps it).
export function splitPercent(clientY: number, areaTop: number, areaHeight: number): number {
  return ((clientY - areaTop) / areaHeight) * 100;
}
