// The views the first frame does not show: the connection form, the object
// trees and the tab layouts. They come in chunks of their own, fetched once
// the frame has painted, so the start loads and parses only the frame, the
// welcome screen and the connection list. The code editor, the largest and
// the one that holds the most memory, waits for the first open connection:
// a query tab usually follows, and a window left on its connection list
// never pays for it.
import { lazy } from "react";
import { useConnectionStore } from "../stores/connectionStore";
import { loadEditorChunk } from "./query/editorChunk";

const loadConnectionForm = () => import("./connections/ConnectionForm");
const loadOpenConnections = () => import("./tree/OpenConnections");
const loadTabLayout = () => import("./frame/TabLayout");

export const ConnectionForm = lazy(() => loadConnectionForm().then((module) => ({ default: module.ConnectionForm })));
export const OpenConnections = lazy(() => loadOpenConnections().then((module) => ({ default: module.OpenConnections })));
export const TabLayout = lazy(() => loadTabLayout().then((module) => ({ default: module.TabLayout })));

// A chunk that fails here is fetched again when its view is first shown.
export function preloadDeferredViews(): void {
  for (const load of [loadConnectionForm, loadOpenConnections, loadTabLayout]) void load().catch(() => undefined);
}

// Loads the editor once a connection is open; returns the unsubscribe.
export function loadEditorOnFirstConnection(): () => void {
  const loadIfOpen = (activeIds: readonly string[]) => {
    if (activeIds.length === 0) return false;
    void loadEditorChunk().catch(() => undefined);
    return true;
  };
  if (loadIfOpen(useConnectionStore.getState().activeIds)) return () => undefined;
  const unsubscribe = useConnectionStore.subscribe((state) => {
    if (loadIfOpen(state.activeIds)) unsubscribe();
  });
  return unsubscribe;
}
