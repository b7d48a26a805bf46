// Column changes: add, drop, rename and retype one column of a table.
#include "commands/commands.hpp"

namespace ostrel_lib::commands::columns {

ReplyValue add_column(AppState& state, const Args& args) {
    auto [id, database, table] = table_args(args);
    auto column = args.text("columnName");
    auto data_type = args.text("dataType");
    auto nullable = args.boolean("nullable");
    auto default_value = args.optional_text("defaultValue");
    connected_driver(state, id)->add_column(database, table, column, data_type, nullable, default_value);
    return nullptr;
}

ReplyValue drop_column(AppState& state, const Args& args) {
    auto [id, database, table] = table_args(args);
    auto column = args.text("columnName");
    connected_driver(state, id)->drop_column(database, table, column);
    return nullptr;
}

ReplyValue rename_column(AppState& state, const Args& args) {
    auto [id, database, table] = table_args(args);
    auto old_name = args.text("oldName");
    auto new_name = args.text("newName");
    connected_driver(state, id)->rename_column(database, table, old_name, new_name);
    return nullptr;
}

ReplyValue modify_column(AppState& state, const Args& args) {
    auto [id, database, table] = table_args(args);
    auto column = args.text("columnName");
    auto data_type = args.text("newDataType");
    auto nullable = args.boolean("nullable");
    auto default_value = args.optional_text("defaultValue");
    connected_driver(state, id)->modify_column(database, table, column, data_type, nullable, default_value);
    return nullptr;
}

}  // namespace ostrel_lib::commands::columns
