#pragma once
// Command bodies. Each reads its arguments in the command's fixed order (so an
// argument error wins over an unknown connection id), finds the driver, awaits
// one driver operation and returns the reply value. Failures are thrown as
// AppError or ArgError and turned into the reply text by the dispatcher.
#include "json.hpp"
#include "state.hpp"
#include "commands/args.hpp"

namespace ostrel_lib::commands {

using CommandBody = Json (*)(AppState&, const Args&);

namespace connection {
Json test_connection(AppState&, const Args&);
Json connect(AppState&, const Args&);
Json ping_connection(AppState&, const Args&);
Json disconnect(AppState&, const Args&);
}  // namespace connection

namespace schema {
db::DriverHandle driver(const AppState& state, const std::string& id);
Json list_databases(AppState&, const Args&);
Json list_tables(AppState&, const Args&);
Json list_columns(AppState&, const Args&);
Json get_table_ddl(AppState&, const Args&);
Json list_foreign_keys(AppState&, const Args&);
}  // namespace schema

namespace crud {
db::DriverHandle driver(const AppState& state, const std::string& id);
Json get_rows(AppState&, const Args&);
Json insert_row(AppState&, const Args&);
Json update_row(AppState&, const Args&);
Json delete_row(AppState&, const Args&);
Json replace_document(AppState&, const Args&);
Json add_column(AppState&, const Args&);
Json drop_column(AppState&, const Args&);
Json rename_column(AppState&, const Args&);
Json modify_column(AppState&, const Args&);
}  // namespace crud

namespace query {
Json execute_query(AppState&, const Args&);
}  // namespace query

namespace file {
Json write_file(AppState&, const Args&);
}  // namespace file

}  // namespace ostrel_lib::commands
