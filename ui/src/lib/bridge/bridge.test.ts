// The bridge's envelopes: exact numbers both ways, calls without arguments,
// and failures as the core's text.
import { afterEach, describe, expect, it } from "vitest";
import { invoke } from "./bridge";
import { ExactNumber } from "./exactJson";

// The bridge as the shell's injected script drives it: a message text out,
// an envelope text back.
function answerWith(reply: string): string[] {
  const sent: string[] = [];
  (globalThis as { window?: unknown }).window = {
    webkit: { messageHandlers: { ostrel: {} } },
    __ostrelBridge: { call: async (message: string) => (sent.push(message), reply) },
  };
  return sent;
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("numbers past 2^53 through the bridge", () => {
  it("a key read from a reply goes back digit for digit", async () => {
    const sent = answerWith('{"ok":true,"value":{"rows":[[18446744073709551615,-9223372036854775808,9007199254740991]]}}');
    const reply = await invoke<{ rows: unknown[][] }>("get_rows", {});
    const [unsigned, signed, safe] = reply.rows[0];
    expect(unsigned).toEqual(new ExactNumber("18446744073709551615"));
    expect(signed).toEqual(new ExactNumber("-9223372036854775808"));
    expect(safe).toBe(9007199254740991);
    await invoke("delete_row", { primaryKey: { id: unsigned, other: signed, small: safe } });
    expect(sent[1]).toBe(
      '{"cmd":"delete_row","args":{"primaryKey":{"id":18446744073709551615,"other":-9223372036854775808,"small":9007199254740991}}}',
    );
  });

  it("a command without arguments sends no argument object", async () => {
    const sent = answerWith('{"ok":true,"value":false}');
    expect(await invoke("is_packaged_msix")).toBe(false);
    expect(sent).toEqual(['{"cmd":"is_packaged_msix"}']);
  });

  it("a failure rejects with the error text", async () => {
    answerWith('{"ok":false,"error":"Database error: no such table"}');
    await expect(invoke("get_rows", {})).rejects.toBe("Database error: no such table");
  });
});
