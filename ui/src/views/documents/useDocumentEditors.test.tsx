// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { queryResultOf } from "../../lib/bridge/queryReply";
import { useConnectionStore } from "../../stores/connectionStore";
import { useTabStore, type Tab } from "../../stores/tabStore";
import { buttonByText, click, render, type, type Rendered } from "../../test/domTestKit";
import { useDocumentEditors } from "./useDocumentEditors";

const result = queryResultOf(
  `{"ok": true, "value": {"columns": [{"name": "_id", "dataType": "objectId", "isNullable": true, "isPrimaryKey": true},
                {"name": "n", "dataType": "int64", "isNullable": true, "isPrimaryKey": false}],
    "rows": [[{"$oid": "65a1f0c2b3d4e5f601234567"}, 9007199254740993]], "affectedRows": 0, "executionTimeMs": 1}}`,
);

const tab = (id: string, mode: Tab["mode"]): Tab => ({
  id, connectionId: "c1", title: id, mode, viewMode: "document", query: "", result, isExecuting: false, error: null,
  database: "shop", tableName: mode === "table" ? "people" : undefined, page: 0,
});

// The native side as the bridge reaches it: every message kept, the write's
// answer held until the test gives it.
let sent: string[] = [];
let answerWrite: (envelope: string) => void = () => undefined;
function nativeSide() {
  sent = [];
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { ostrel: {} } };
  (window as unknown as { __ostrelBridge: unknown }).__ostrelBridge = {
    call: (message: string) => {
      sent.push(message);
      if (message.includes('"cmd":"get_rows"')) return Promise.resolve(`{"ok":true,"value":${JSON.stringify({ ...result, rows: [] })}}`);
      return new Promise<string>((resolve) => (answerWrite = resolve));
    },
  };
}

function Host({ of }: { of: Tab }) {
  const editors = useDocumentEditors(of, result);
  return (
    <>
      <button type="button" onClick={() => editors.openDocumentEditor(0)}>edit</button>
      <button type="button" onClick={editors.openNewDocumentEditor}>new</button>
      {editors.dialogs}
    </>
  );
}

let view: Rendered | null = null;
beforeEach(() => {
  nativeSide();
  useConnectionStore.setState({ activeConfigs: { c1: { driver: "mongodb" } as never } });
  useTabStore.setState({ tabs: [tab("tab-a", "table"), tab("tab-b", "table")], activeTabId: "tab-a" });
});
afterEach(() => {
  view?.unmount();
  view = null;
});

const area = () => document.querySelector<HTMLTextAreaElement>('[data-testid="value-editor"] textarea');
const tabNamed = (id: string) => useTabStore.getState().tabs.find((entry) => entry.id === id)!;
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe("the document editor's writes", () => {
  it("opens on the row's document, big integers exact", async () => {
    view = await render(<Host of={tab("tab-a", "table")} />);
    await click(buttonByText("edit"));
    expect(area()!.value).toBe('{\n  "_id": {\n    "$oid": "65a1f0c2b3d4e5f601234567"\n  },\n  "n": 9007199254740993\n}');
  });

  it("a refused save lands on the tab it started on and reopens with the typed text", async () => {
    view = await render(<Host of={tab("tab-a", "table")} />);
    await click(buttonByText("edit"));
    const typed = '{"_id": {"$oid": "65a1f0c2b3d4e5f601234567"}, "n": 9007199254740994}';
    await type(area(), typed);
    await click(buttonByText("Salvar"));
    expect(area()).toBeNull();
    expect(sent.at(-1)).toBe(
      '{"cmd":"replace_document","args":{"connectionId":"c1","database":"shop","collection":"people",' +
        '"id":{"_id":{"$oid":"65a1f0c2b3d4e5f601234567"}},"replacement":{"n":9007199254740994}}}',
    );
    act(() => useTabStore.setState({ activeTabId: "tab-b" }));
    answerWrite('{"ok":false,"error":"Database error: timed out"}');
    await settle();
    expect(tabNamed("tab-a").applyError).toBe("Save failed: Database error: timed out");
    expect(tabNamed("tab-b").applyError).toBeUndefined();
    expect(area()!.value).toBe(typed);
    expect(document.querySelector('[data-testid="value-editor-error"]')!.textContent).toBe("Save failed: Database error: timed out");
    expect(sent.some((message) => message.includes('"cmd":"get_rows"'))).toBe(false);
  });

  it("a refusal before sending reopens too, and a save that succeeds reloads the tab", async () => {
    view = await render(<Host of={tab("tab-a", "table")} />);
    await click(buttonByText("edit"));
    await type(area(), '{"_id": 1}');
    await click(buttonByText("Salvar"));
    await settle();
    expect(sent).toEqual([]);
    expect(area()!.value).toBe('{"_id": 1}');
    await type(area(), '{"_id": {"$oid": "65a1f0c2b3d4e5f601234567"}}');
    await click(buttonByText("Salvar"));
    answerWrite('{"ok":true,"value":null}');
    await settle();
    expect(area()).toBeNull();
    expect(tabNamed("tab-a").applyError).toBeNull();
    expect(sent.at(-1)).toContain('"cmd":"get_rows"');
  });

  it("the new-document editor inserts what was typed", async () => {
    view = await render(<Host of={tab("tab-a", "table")} />);
    await click(buttonByText("new"));
    expect(area()!.value).toBe("{}");
    await type(area(), '{"_id": 7, "n": 18446744073709551615}');
    await click(buttonByText("Salvar"));
    expect(sent.at(-1)).toBe('{"cmd":"insert_row","args":{"connectionId":"c1","database":"shop","table":"people","data":{"_id":7,"n":18446744073709551615}}}');
  });

  it("in a query tab the document only shows, and no new-document editor opens", async () => {
    view = await render(<Host of={tab("tab-a", "query")} />);
    await click(buttonByText("new"));
    expect(area()).toBeNull();
    await click(buttonByText("edit"));
    expect(area()!.readOnly).toBe(true);
    expect(buttonByText("Salvar")).toBeUndefined();
  });
});
