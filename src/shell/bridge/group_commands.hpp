#pragma once
// The shell's own commands, named "plugin:<group>|<command>": one table per
// group names each command and the handler that serves it. The tables are
// also the grant list, so a command is granted exactly when it is served.
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "dispatch.hpp"

namespace ostrel_lib::shell::window {
class MainWindow;
}  // namespace ostrel_lib::shell::window

namespace ostrel_lib::shell::bridge::group_commands {

struct Call {
    window::MainWindow& owner;
    const std::string& command;  // the part after '|'
    const std::optional<Json>& args;
    const Responder& respond;
};
using Handler = void (*)(const Call&);

// The handler that serves a full command name, or null when none does.
Handler find(std::string_view name);

// A command is granted to the window labelled "main" when the call comes from
// our own embedded page, and exactly when a table here serves it.
bool is_granted(std::string_view command, std::string_view window_label, bool local_origin);

}  // namespace ostrel_lib::shell::bridge::group_commands
