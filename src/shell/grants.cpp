// The shell commands' names and the refusal of one not served, which the
// bridge and the services both give.
#include "shell/grants.hpp"

namespace ostrel_lib::shell::grants {

bool is_group_command(std::string_view name) {
    return name.starts_with("plugin:") && name.find('|') != std::string_view::npos;
}

std::string not_allowed(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

}  // namespace ostrel_lib::shell::grants
