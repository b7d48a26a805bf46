#pragma once
// The web view the window hosts, made in one place so its locks are set once.
#include <webkit2/webkit2.h>

namespace ostrel_lib::shell::window {
class MainWindow;
// The locked-down web view: our scheme only, the bridge, persistent storage.
WebKitWebView* create_web_view(MainWindow& owner, bool automation);
}  // namespace ostrel_lib::shell::window
