// The code editor of a query tab comes with the editor; until then its pane is empty.
export function QueryEditor(_props: { tabId: string }) {
  return <div className="flex-1" data-testid="query-editor-placeholder" />;
}
