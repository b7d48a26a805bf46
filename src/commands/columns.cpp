// Column changes: add, drop, rename and retype one column of a table.
#include "commands/commands.hpp"

namespace ostrel_lib::commands::columns {

using db::DatabaseDriver;

// The first bad argument in reading order is the one reported: the table's three, then name, type,
// nullability and default. `nullable` must be sent, while a default that is absent or null arrives
// as nullopt, distinct from an empty string.
ReplyValue add_column(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    auto column = args.text("columnName");
    auto data_type = args.text("dataType");
    auto nullable = args.boolean("nullable");
    auto default_value = args.optional_text("defaultValue");
    // Capturing by reference is fine because `run_command` calls the lambda before it returns,
    // while these locals are still alive.
    run_command(state, target.connection_id, CommandKind::Edit, [&](DatabaseDriver& driver) {
        driver.add_column(target.database, target.table, column, data_type, nullable, default_value);
    });
    return nullptr;
}

ReplyValue drop_column(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    auto column = args.text("columnName");
    run_command(state, target.connection_id, CommandKind::Edit,
                [&](DatabaseDriver& driver) { driver.drop_column(target.database, target.table, column); });
    return nullptr;
}

// With both names missing, the error is about `oldName`, since it is read first.
ReplyValue rename_column(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    auto old_name = args.text("oldName");
    auto new_name = args.text("newName");
    run_command(state, target.connection_id, CommandKind::Edit, [&](DatabaseDriver& driver) {
        driver.rename_column(target.database, target.table, old_name, new_name);
    });
    return nullptr;
}

// Takes the column's full definition, not a difference: type and nullability are required even if
// only one changes. The type's key is `newDataType` here, unlike `dataType` when adding.
ReplyValue modify_column(AppState& state, const Args& args) {
    const TableArgs target = table_args(args);
    auto column = args.text("columnName");
    auto data_type = args.text("newDataType");
    auto nullable = args.boolean("nullable");
    auto default_value = args.optional_text("defaultValue");
    run_command(state, target.connection_id, CommandKind::Edit, [&](DatabaseDriver& driver) {
        driver.modify_column(target.database, target.table, column, data_type, nullable, default_value);
    });
    return nullptr;
}

}  // namespace ostrel_lib::commands::columns
