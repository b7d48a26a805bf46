// The views the first frame does not show: the connection form, the object
// trees and the tab layouts. They come in chunks of their own, fetched once
// the frame has painted, so the start loads and parses only the frame, the
// welcome screen and the connection list.
import { lazy } from "react";
import { loadEditorChunk } from "./query/editorChunk";

const loadConnectionForm = () => import("./connections/ConnectionForm");
const loadOpenConnections = () => import("./tree/OpenConnections");
const loadTabLayout = () => import("./frame/TabLayout");

export const ConnectionForm = lazy(() => loadConnectionForm().then((module) => ({ default: module.ConnectionForm })));
export const OpenConnections = lazy(() => loadOpenConnections().then((module) => ({ default: module.OpenConnections })));
export const TabLayout = lazy(() => loadTabLayout().then((module) => ({ default: module.TabLayout })));

// A chunk that fails here is fetched again when its view is first shown.
export function preloadDeferredViews(): void {
  for (const load of [loadConnectionForm, loadOpenConnections, loadTabLayout, loadEditorChunk]) void load().catch(() => undefined);
}
