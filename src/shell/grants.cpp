#include "grants.hpp"

#include <array>

namespace ostrel_lib::shell::grants {
namespace {
// The shell commands this build serves; every other group command is refused.
constexpr std::array<std::string_view, 8> kGranted = {
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|toggle_maximize",
    "plugin:window|close",
    "plugin:window|start_dragging",
    "plugin:window|internal_toggle_maximize",
    "plugin:event|listen",
    "plugin:event|unlisten",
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

std::string not_allowed(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace ostrel_lib::shell::grants
