// The two steps every command body shares: finding the connected driver and
// reading a table's arguments.
#include "commands/commands.hpp"

namespace ostrel_lib::commands {

db::DriverHandle connected_driver(const AppState& state, const std::string& id) {
    auto handle = state.get_connection(id);
    if (!handle) throw AppError::connection_not_found(id);
    return handle;
}

TableArgs table_args(const Args& args, const char* table_key) {
    TableArgs target;
    target.connection_id = args.text("connectionId");
    target.database = args.text("database");
    target.table = args.text(table_key);
    return target;
}

}  // namespace ostrel_lib::commands
