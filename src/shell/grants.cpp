#include "shell/grants.hpp"

namespace ostrel_lib::shell::grants {
namespace {
// The shell commands this build serves; every other group command is refused.
constexpr std::string_view kGranted[] = {
    // window and events: the title bar and the drag region
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|toggle_maximize",
    "plugin:window|close",
    "plugin:window|start_dragging",
    "plugin:window|internal_toggle_maximize",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // the key-value store, its whole command set
    "plugin:store|load",
    "plugin:store|get_store",
    "plugin:store|set",
    "plugin:store|get",
    "plugin:store|has",
    "plugin:store|delete",
    "plugin:store|clear",
    "plugin:store|reset",
    "plugin:store|keys",
    "plugin:store|values",
    "plugin:store|entries",
    "plugin:store|length",
    "plugin:store|reload",
    "plugin:store|save",
    // open and save only: no question, confirmation or message dialogs
    "plugin:dialog|open",
    "plugin:dialog|save",
    // restart only: the page never ends the process itself
    "plugin:process|restart",
    // the update check and install; closing a handle cancels its download
    "plugin:updater|check",
    "plugin:updater|download_and_install",
    "plugin:resources|close",
    // saved connections' credentials
    "plugin:secrets|get",
    "plugin:secrets|set",
    "plugin:secrets|delete",
};
constexpr std::string_view kGrantedWindow = "main";
}  // namespace

bool is_group_command(std::string_view name) {
    return name.starts_with("plugin:") && name.find('|') != std::string_view::npos;
}

bool is_granted(std::string_view command, std::string_view window_label, bool local_origin) {
    if (!local_origin || window_label != kGrantedWindow) return false;
    for (auto granted : kGranted) {
        if (granted == command) return true;
    }
    return false;
}

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

}  // namespace ostrel_lib::shell::grants
