// Resolves once the next frame has been painted, so that what follows never
// holds that frame back; at the latest after `limitMs`, because a window the
// desktop does not show draws no frames.
export function afterNextFrame(limitMs = 250): Promise<void> {
  return new Promise((resolve) => {
    const limit = setTimeout(resolve, limitMs);
    if (typeof requestAnimationFrame !== "function") {
      clearTimeout(limit);
      setTimeout(resolve, 0);
      return;
    }
    // The first callback runs before the frame is painted, the second once it is out.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        clearTimeout(limit);
        setTimeout(resolve, 0);
      }),
    );
  });
}
