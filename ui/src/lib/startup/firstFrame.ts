// Whether the frame that first shows the saved list is out, for the parts of
// the window that wait one frame behind it.
import { createContext, useContext } from "react";

// Whether the frame that first shows the saved connections is out. Until it
// is, what that frame does not need (the main area's content, the saved
// queries, the list's rows below its box) waits one frame, so the list is
// drawn sooner. A view mounted on its own, as in a test, is after it.
export const ListFrameContext = createContext(true);

export function useListFrameOut(): boolean {
  return useContext(ListFrameContext);
}
