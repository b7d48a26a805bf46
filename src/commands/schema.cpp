#include "commands/commands.hpp"

namespace ostrel_lib::commands::schema {

using db::types::to_json;

ReplyValue list_databases(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    return to_json(connected_driver(state, id)->list_databases());
}

ReplyValue list_tables(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto database = args.text("database");
    return to_json(connected_driver(state, id)->list_tables(database));
}

ReplyValue list_columns(AppState& state, const Args& args) {
    auto [id, database, table] = table_args(args);
    return to_json(connected_driver(state, id)->list_columns(database, table));
}

ReplyValue get_table_ddl(AppState& state, const Args& args) {
    auto [id, database, table] = table_args(args);
    return connected_driver(state, id)->get_table_ddl(database, table);
}

ReplyValue list_foreign_keys(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto database = args.text("database");
    return to_json(connected_driver(state, id)->list_foreign_keys(database));
}

}  // namespace ostrel_lib::commands::schema
