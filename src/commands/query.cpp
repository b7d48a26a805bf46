#include "commands/commands.hpp"
#include "db/reply.hpp"
#include "runtime.hpp"

namespace ostrel_lib::commands::query {

ReplyValue execute_query(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto text = args.text("query");
    auto database = args.optional_text("database");
    auto driver = connected_driver(state, id);
    // Held until the driver answers: a query that blocks holds its worker as long.
    const runtime::FreeQuerySeat seat;
    return ReplyValue::written(db::results::reply_pieces(driver->execute_query(text, database)));
}

}  // namespace ostrel_lib::commands::query
