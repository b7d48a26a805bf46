#pragma once
// The script the web view runs before the page's own.
#include <string>

namespace ostrel_lib::shell::window {
// Runs in the page before its own scripts: the window-drag marker and the
// hook through which shell events reach the page's listeners.
std::string injected_script();
}  // namespace ostrel_lib::shell::window
