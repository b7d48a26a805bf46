// Which entries of a tab's menu can be chosen, from the tab's position in the
// strip (null once that tab has gone) and the number of open tabs.
interface TabMenuState {
  closeOthers: boolean;
  closeRight: boolean;
  closeLeft: boolean;
}

export function tabMenuState(position: number | null, tabCount: number): TabMenuState {
  const inList = position !== null;
  return {
    closeOthers: tabCount > 1,
    closeRight: inList && position < tabCount - 1,
    closeLeft: inList && position > 0,
  };
}
