#pragma once
// The bridge's one entry, the handler the web view calls for each message.
#include <webkit2/webkit2.h>

namespace ostrel_lib::shell::bridge {
// Handles one message of the page's bridge: a call [id, request] or
// [id, request, text], whose text becomes the argument `content`, or a bare
// request that wants no answer. The request is {"cmd": name, "args": {...}}
// as JSON text. A call is always answered, on the main thread, by running the
// page's settle function with its id and a JSON text envelope,
// {"ok":true,"value":...} or {"ok":false,"error":"text"}.
void on_bridge_message(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer owner);
}  // namespace ostrel_lib::shell::bridge
