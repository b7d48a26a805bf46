// The page's entry: the start mark, the store files and the display
// preferences first, the loads asked for, then the first render.
import "./lib/startup/startMark";
import "./openStoreFiles";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
// The display preferences restore themselves as their modules load, so the
// saved theme is on the root element before anything is drawn.
import "./stores/themeStore";
import "./stores/layoutStore";
import "./stores/fontSizeStore";
import { installEditorWorkers } from "./lib/editor/editorWorkers";
import App from "./App";
import { startupMark } from "./lib/startup/startupTimeline";
import { useConnectionStore } from "./stores/connectionStore";
import { useSavedQueryStore } from "./stores/savedQueryStore";
import "./index.css";

installEditorWorkers();

// Asked for before the first render, so the replies come in while the loading
// view is drawn rather than after it has been painted. App asks again when it
// first shows; each load runs once.
void useConnectionStore.getState().hydrate();
void useSavedQueryStore.getState().hydrate();

const root = document.getElementById("root");
if (!root) throw new Error("The page has no #root element");

startupMark("entry-run");
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
