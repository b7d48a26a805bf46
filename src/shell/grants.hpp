#pragma once
// The shell's (group) commands by name, and the refusal of one the page may
// not call. A group command is named "plugin:<group>|<command>"; anything else
// is an application command and is dispatched to the core unchecked. Which
// group commands are granted the bridge's command tables say
// (bridge/group_commands.hpp).
#include <string>
#include <string_view>

namespace ostrel_lib::shell::grants {

bool is_group_command(std::string_view name);

std::string not_allowed(std::string_view command);  // "Command {} not allowed by ACL"

}  // namespace ostrel_lib::shell::grants
