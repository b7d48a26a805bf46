#pragma once
#include <webkit2/webkit2.h>

namespace ostrel_lib::shell::bridge {
// Handles one message of the page's bridge: {"cmd": name, "args": {...}} as
// JSON text, or the pair [that text, a text] whose second member is the
// argument `content`. Always answers with a JSON text envelope,
// {"ok":true,"value":...} or {"ok":false,"error":"text"}.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer owner);
}  // namespace ostrel_lib::shell::bridge
