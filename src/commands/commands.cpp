#include "commands/commands.hpp"

namespace ostrel_lib::commands {

db::DriverHandle connected_driver(const AppState& state, const std::string& id) {
    auto handle = state.get_connection(id);
    if (!handle) throw AppError::connection_not_found(id);
    return handle;
}

}  // namespace ostrel_lib::commands
