// The window's layout, its F5 key, and the loads and checks that wait until
// the saved connections have been drawn.
import { useEffect, useState } from "react";
import { getActiveEditor } from "./lib/editor/activeEditor";
import { afterNextFrame } from "./lib/drawing/afterFrame";
import { ListFrameContext } from "./lib/startup/firstFrame";
import { startupMark } from "./lib/startup/startupTimeline";
import { useConnectionStore } from "./stores/connectionStore";
import { useSavedQueryStore } from "./stores/savedQueryStore";
import { useTabStore } from "./stores/tabStore";
import { LoadingView } from "./views/common/StatusViews";
import { loadEditorOnFirstConnection, preloadDeferredViews } from "./views/deferredViews";
import { ExplorerPanel } from "./views/frame/ExplorerPanel";
import { MainArea } from "./views/frame/MainArea";
import { runActiveTab } from "./views/frame/refreshKey";
import { StatusBar } from "./views/frame/StatusBar";
import { TitleBar } from "./views/frame/TitleBar";
import { Sidebar } from "./views/tree/Sidebar";
import { UpdateModal } from "./views/update/UpdateModal";

// F5 never reloads the page; it refreshes or runs the active tab. The code
// editor takes the key itself while it has the focus.
function onKeyDown(event: KeyboardEvent) {
  if (event.key !== "F5") return;
  event.preventDefault();
  const { tabs, activeTabId, ...operations } = useTabStore.getState();
  runActiveTab(tabs, activeTabId, getActiveEditor(), operations);
}

export default function App() {
  const hydrated = useConnectionStore((state) => state.hydrated);
  // The update check starts once the layout is on screen: its bridge calls
  // and its render never stand between the saved list and its first frame,
  // nor do the parts of the window that wait for it
  // (lib/startup/firstFrame.ts).
  const [layoutPainted, setLayoutPainted] = useState(false);

  useEffect(() => {
    startupMark("app-first-commit");
    // Both loads run side by side; only the connections hold the window back.
    void useConnectionStore.getState().hydrate();
    void useSavedQueryStore.getState().hydrate();
  }, []);

  useEffect(() => {
    if (!hydrated) return;
    // Once the frame that shows the list is out, so that neither the check
    // nor the chunks' parse holds it back.
    let gone = false;
    void afterNextFrame().then(() => {
      if (gone) return;
      setLayoutPainted(true);
      preloadDeferredViews();
    });
    return () => {
      gone = true;
    };
  }, [hydrated]);

  useEffect(loadEditorOnFirstConnection, []);

  useEffect(() => {
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, []);

  if (!hydrated) {
    return (
      <div className="h-full w-full bg-[#0a0a0a]">
        <LoadingView text="Loading..." />
      </div>
    );
  }

  return (
    <ListFrameContext.Provider value={layoutPainted}>
      <div className="flex h-full w-full flex-col bg-[#0a0a0a] text-zinc-200">
        {layoutPainted && <UpdateModal />}
        <TitleBar />
        <div className="flex min-h-0 flex-1">
          <Sidebar />
          <MainArea />
          <ExplorerPanel />
        </div>
        <StatusBar />
      </div>
    </ListFrameContext.Provider>
  );
}
