// The area between the sidebar and the saved queries: the tab layout once its
// chunk is in, or the welcome screen a frame after the saved list.
import { Suspense } from "react";
import { useListFrameOut } from "../../lib/startup/firstFrame";
import { useConnectionStore } from "../../stores/connectionStore";
import { useTabStore } from "../../stores/tabStore";
import { TabLayout } from "../deferredViews";
import { WelcomeScreen } from "./WelcomeScreen";

export function MainArea() {
  const anyOpen = useConnectionStore((state) => state.activeIds.length > 0);
  const tabCount = useTabStore((state) => state.tabs.length);
  const activeTab = useTabStore((state) => state.tabs.find((tab) => tab.id === state.activeTabId));
  const listFrameOut = useListFrameOut();

  // Until its chunk is in, the tab layout leaves the area empty.
  // The welcome screen, with its logo, glow and risings, was a good part of
  // the first frame's work; it follows the saved list's frame.
  const layout = !listFrameOut ? null : !anyOpen || tabCount === 0 ? (
      <WelcomeScreen />
    ) : (
      <Suspense fallback={null}>
        <TabLayout tab={activeTab} />
      </Suspense>
    );

  // Clipped rather than hidden: a hidden overflow still scrolls when a control
  // near the edge takes the focus, and would slide the whole area sideways.
  return <main className="relative min-w-0 flex-1 overflow-clip bg-[#0a0a0a]">{layout}</main>;
}
