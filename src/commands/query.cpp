// The free-query command, its reply assembled from pieces around the rows.
#include "commands/commands.hpp"
#include "db/results/reply.hpp"

namespace ostrel_lib::commands::query {

ReplyValue execute_query(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto text = args.text("query");
    auto database = args.optional_text("database");
    auto driver = connected_driver(state, id);
    // The driver holds the free query's seat among the workers while it runs.
    return ReplyValue::written(db::results::reply_pieces(driver->execute_query(text, database)));
}

}  // namespace ostrel_lib::commands::query
