#pragma once
// The web view the window hosts, made in one place so its locks are set once.
#include <webkit2/webkit2.h>

namespace ostrel_lib::shell::window {
class MainWindow;

// Handles one message of the page's bridge, `owner` being the window. The
// bridge serves the window's commands, so it sits above the window and the
// shell hands its handler down.
using BridgeMessageHandler = void (*)(WebKitUserContentManager*, WebKitJavascriptResult* message, gpointer owner);

// The locked-down web view: our scheme only, the bridge, persistent storage.
WebKitWebView* create_web_view(MainWindow& owner, bool automation, BridgeMessageHandler on_bridge_message);
}  // namespace ostrel_lib::shell::window
