// The views the first frame does not show: the connection form, the object
// trees and the tab layouts. They come in chunks of their own, fetched once
// the frame has painted, so the start loads and parses only the frame, the
// welcome screen and the connection list. The code editor, the largest and
// the one that holds the most memory, waits for the first open connection's
// tree: a query tab usually follows, and a window left on its connection list
// never pays for it.
import { createElement, lazy, type ComponentType } from "react";
import { afterNextFrame } from "../lib/drawing/afterFrame";
import { useSchemaStore, type SchemaState } from "../stores/schemaStore";
import { loadEditorChunk } from "./query/editorChunk";

// A view whose chunk has come in renders at once. A lazy() view suspends on
// its first render even then, and React holds a boundary's content back for
// a while after it suspended: the first connection's tree waited on that
// until the editor's chunk had been parsed and mounted, some 500 ms. A view
// shown through lazy() keeps its state when it renders the loaded one: React
// takes a lazy type and the type it resolved to as one.
export function deferredView<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | null = null;
  const preload = () =>
    load().then((view) => {
      loaded = view;
      return view;
    });
  const Lazy = lazy(() => preload().then((view) => ({ default: view })));
  function DeferredView(props: P) {
    return createElement(loaded ?? Lazy, props);
  }
  return { View: DeferredView, preload };
}

const connectionForm = deferredView(() => import("./connections/ConnectionForm").then((module) => module.ConnectionForm));
const openConnections = deferredView(() => import("./tree/OpenConnections").then((module) => module.OpenConnections));
const tabLayout = deferredView(() => import("./frame/TabLayout").then((module) => module.TabLayout));

export const ConnectionForm = connectionForm.View;
export const OpenConnections = openConnections.View;
export const TabLayout = tabLayout.View;

// A chunk that fails here is fetched again when its view is first shown.
export function preloadDeferredViews(): void {
  for (const view of [connectionForm, openConnections, tabLayout]) void view.preload().catch(() => undefined);
}

// Loads the editor once a connection's databases are in and a frame has been
// painted after them. The chunk's parse holds the page's thread for some
// hundreds of milliseconds: asked for at the connect, it came in before the
// databases of a slow server and held the tree back. Returns the unsubscribe.
export function loadEditorOnFirstConnection(): () => void {
  let asked = false;
  const loadIfDrawn = (schemas: SchemaState["schemas"]) => {
    if (asked || ![...schemas.values()].some((entry) => !entry.isLoading)) return false;
    asked = true;
    void afterNextFrame()
      .then(loadEditorChunk)
      .catch(() => undefined);
    return true;
  };
  if (loadIfDrawn(useSchemaStore.getState().schemas)) return () => undefined;
  const unsubscribe = useSchemaStore.subscribe((state) => {
    if (loadIfDrawn(state.schemas)) unsubscribe();
  });
  return () => {
    asked = true;
    unsubscribe();
  };
}
