// The grant check of shell commands, read from the group tables so that what
// is served and what is granted cannot drift apart.
#include "shell/bridge/grants.hpp"

#include "shell/bridge/group_commands.hpp"

namespace ostrel_lib::shell::bridge::grants {
namespace {
constexpr std::string_view kGrantedWindow = "main";
}  // namespace

bool is_group_command(std::string_view name) {
    return name.starts_with("plugin:") && name.find('|') != std::string_view::npos;
}

bool is_granted(std::string_view command, std::string_view window_label, bool local_origin) {
    // Exactly what is served: the command tables are the grant list.
    return local_origin && window_label == kGrantedWindow && group_commands::find(command) != nullptr;
}

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

}  // namespace ostrel_lib::shell::bridge::grants
