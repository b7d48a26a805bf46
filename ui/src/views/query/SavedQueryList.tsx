// The saved-query list comes with the query toolbar; until then the section is empty.
export function SavedQueryList(_props: { search: string }) {
  return null;
}
