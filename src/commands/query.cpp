#include "commands/commands.hpp"

namespace ostrel_lib::commands::query {

Json execute_query(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto text = args.text("query");
    auto database = args.optional_text("database");
    auto driver = state.get_connection(id);
    if (!driver) throw AppError::connection_not_found(id);
    return db::types::to_json(driver->execute_query(text, database));
}

}  // namespace ostrel_lib::commands::query
