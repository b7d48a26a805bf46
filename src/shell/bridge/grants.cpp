// The grant check of shell commands, read from the group tables so that what
// is served and what is granted cannot drift apart.
#include "shell/bridge/grants.hpp"

namespace ostrel_lib::shell::bridge::grants {

bool is_group_command(std::string_view name) {
    return name.starts_with("plugin:") && name.find('|') != std::string_view::npos;
}

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

}  // namespace ostrel_lib::shell::bridge::grants
