#pragma once
// Which shell (group) commands the page may call. A group command is named
// "plugin:<group>|<command>"; anything else is an application command and is
// dispatched to the core unchecked.
#include <string>
#include <string_view>

namespace ostrel_lib::shell::bridge::grants {

bool is_group_command(std::string_view name);

// A grant applies to the window labelled "main" when the call comes from our
// own embedded page.
bool is_granted(std::string_view command, std::string_view window_label, bool local_origin);

std::string not_allowed(std::string_view command);  // "Command {} not allowed by ACL"

}  // namespace ostrel_lib::shell::bridge::grants
