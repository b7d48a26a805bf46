// Catalog commands: databases, tables, columns, DDL and foreign keys, each
// one driver call.
#include "commands/commands.hpp"

namespace ostrel_lib::commands::schema {

using db::DatabaseDriver;
using db::types::to_json;

// The driver call and the conversion of its answer to JSON both happen inside the lambda, so
// run_command covers the two together.
ReplyValue list_databases(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    return run_command(state, id, CommandKind::Read,
                       [&](DatabaseDriver& driver) { return to_json(driver.list_databases()); });
}

ReplyValue list_tables(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    // Read with text rather than the optional_text of execute_query, because the driver's
    // list_tables takes a plain string.
    auto database = args.text("database");
    // The lambda borrows database by reference, so it may run only until run_command returns.
    return run_command(state, id, CommandKind::Read,
                       [&](DatabaseDriver& driver) { return to_json(driver.list_tables(database)); });
}

ReplyValue list_columns(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    return run_command(state, target.connection_id, CommandKind::Read, [&](DatabaseDriver& driver) {
        return to_json(driver.list_columns(target.database, target.table));
    });
}

ReplyValue get_table_ddl(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    // The driver's text goes back as one string, without the to_json the list commands need.
    return run_command(state, target.connection_id, CommandKind::Read,
                       [&](DatabaseDriver& driver) { return driver.get_table_ddl(target.database, target.table); });
}

// Covers a whole database in one call, so there is no table to read through table_args.
ReplyValue list_foreign_keys(AppState& state, const Args& args) {
    auto id = args.text("connectionId");
    auto database = args.text("database");
    return run_command(state, id, CommandKind::Read,
                       [&](DatabaseDriver& driver) { return to_json(driver.list_foreign_keys(database)); });
}

}  // namespace ostrel_lib::commands::schema
