// @vitest-environment jsdom
import { act, Suspense, useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { mount, type Mounted } from "../test/domTestKit";
import { deferredView } from "./deferredViews";

let view: Mounted;
let mounts: number;

// A view that counts its mounts and keeps a count of its own clicks.
function Counter({ label }: { label: string }) {
  const [clicks, setClicks] = useState(() => {
    mounts++;
    return 0;
  });
  return (
    <button onClick={() => setClicks(clicks + 1)}>
      {label} {clicks}
    </button>
  );
}

// A chunk that comes in when the test says so.
function chunkOnCue() {
  let arrive!: () => void;
  const arrived = new Promise<void>((resolve) => (arrive = resolve));
  return { load: () => arrived.then(() => Counter), arrive };
}

const shown = () => view.container.textContent;

beforeEach(() => {
  view = mount();
  mounts = 0;
});
afterEach(() => view.unmount());

describe("deferredView", () => {
  it("draws a view whose chunk is in with the render that first shows it", async () => {
    const { load, arrive } = chunkOnCue();
    const { View, preload } = deferredView(load);
    arrive();
    await preload();
    view.show(
      <Suspense fallback={<p>waiting</p>}>
        <View label="tree" />
      </Suspense>,
    );
    expect(shown()).toBe("tree 0");
  });

  it("keeps a view shown before its chunk came in, state and all", async () => {
    const { load, arrive } = chunkOnCue();
    const { View } = deferredView(load);
    const tree = (label: string) => (
      <Suspense fallback={<p>waiting</p>}>
        <View label={label} />
      </Suspense>
    );
    view.show(tree("tree"));
    expect(shown()).toBe("waiting");
    await act(async () => arrive());
    expect(shown()).toBe("tree 0");
    act(() => view.container.querySelector("button")!.click());
    view.show(tree("tree again"));
    expect(shown()).toBe("tree again 1");
    expect(mounts).toBe(1);
  });
});
