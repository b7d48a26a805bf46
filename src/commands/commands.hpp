#pragma once
// Command bodies. Each reads its arguments in the command's fixed order (so an
// argument error wins over an unknown connection id), finds the driver, awaits
// one driver operation and returns the reply value. Failures are thrown as
// AppError or ArgError and turned into the reply text by the dispatcher.
#include "json.hpp"
#include "state.hpp"
#include "commands/args.hpp"

namespace ostrel_lib::commands {

using CommandBody = ReplyValue (*)(AppState&, const Args&);

// The driver of an open connection; an unknown id is a connection-not-found error.
db::DriverHandle connected_driver(const AppState& state, const std::string& id);

using db::free_queries::CommandKind;

// Runs `operation` on the driver of an open connection as one command of it
// (anything but a free query): the connection's close ends its waits, and
// once it did, whatever the operation failed with, the failure is the closed
// text (for an edit, whether anything of it may have been stored).
template <class Operation>
decltype(auto) run_command(const AppState& state, const std::string& id, CommandKind kind, Operation&& operation) {
    const db::DriverHandle driver = connected_driver(state, id);
    const db::free_queries::Command command(driver->running(), kind);
    try {
        return operation(*driver);
    } catch (...) {
        if (command.ended()) command.fail_closed();
        throw;
    }
}

// The table a command works on, read in the commands' order: the connection
// id, the database, then the table (a collection's commands name it so).
struct TableArgs {
    std::string connection_id;
    std::string database;
    std::string table;
};
TableArgs table_args(const Args& args, const char* table_key = "table");

namespace connection {
ReplyValue test_connection(AppState&, const Args&);
ReplyValue connect(AppState&, const Args&);
ReplyValue ping_connection(AppState&, const Args&);
ReplyValue disconnect(AppState&, const Args&);
}  // namespace connection

namespace schema {
ReplyValue list_databases(AppState&, const Args&);
ReplyValue list_tables(AppState&, const Args&);
ReplyValue list_columns(AppState&, const Args&);
ReplyValue get_table_ddl(AppState&, const Args&);
ReplyValue list_foreign_keys(AppState&, const Args&);
}  // namespace schema

namespace crud {
ReplyValue get_rows(AppState&, const Args&);
ReplyValue insert_row(AppState&, const Args&);
ReplyValue update_row(AppState&, const Args&);
ReplyValue delete_row(AppState&, const Args&);
ReplyValue replace_document(AppState&, const Args&);
}  // namespace crud

namespace columns {
ReplyValue add_column(AppState&, const Args&);
ReplyValue drop_column(AppState&, const Args&);
ReplyValue rename_column(AppState&, const Args&);
ReplyValue modify_column(AppState&, const Args&);
}  // namespace columns

namespace query {
ReplyValue execute_query(AppState&, const Args&);
}  // namespace query

namespace file {
ReplyValue write_file(AppState&, const Args&);
}  // namespace file

}  // namespace ostrel_lib::commands
