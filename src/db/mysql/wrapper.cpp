/*
 * Implements the DatabaseDriver interface by passing calls on to the held MySqlDriver, which does
 * the work. A call takes one straight path: the method of the same name is called on `inner` with
 * the arguments in the same order, and what it returns goes back to the caller. Nothing here keeps
 * state, takes a lock or catches an exception, so an error reaches the caller as the driver threw
 * it. `inner` is dereferenced without a check and must therefore be set.
 */
#include "db/mysql/wrapper.hpp"

namespace ostrel_lib::db::mysql {

void ForwardingDriver::test_connection() { inner->test_connection(); }

// Without a `database` the driver sends no USE, so the query runs with the default database the
// leased session already has.
QueryResult ForwardingDriver::execute_query(const std::string& query, const std::optional<std::string>& database) {
    return inner->execute_query(query, database);
}

std::vector<std::string> ForwardingDriver::list_databases() { return inner->list_databases(); }

std::vector<TableInfo> ForwardingDriver::list_tables(const std::string& database) {
    return inner->list_tables(database);
}

std::vector<ColumnInfo> ForwardingDriver::list_columns(const std::string& database, const std::string& table) {
    return inner->list_columns(database, table);
}

QueryResult ForwardingDriver::get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                                       std::uint32_t offset, const std::vector<FilterCondition>& filters) {
    return inner->get_rows(database, table, limit, offset, filters);
}

// `data` comes in by value, so moving it on spares a deep copy of the JSON tree.
void ForwardingDriver::insert_row(const std::string& database, const std::string& table, Json data) {
    inner->insert_row(database, table, std::move(data));
}

void ForwardingDriver::update_row(const std::string& database, const std::string& table, Json primary_key,
                                  Json data) {
    // The key goes before the new values; both are Json, so the compiler would accept them
    // swapped.
    inner->update_row(database, table, std::move(primary_key), std::move(data));
}

void ForwardingDriver::delete_row(const std::string& database, const std::string& table, Json primary_key) {
    inner->delete_row(database, table, std::move(primary_key));
}

std::string ForwardingDriver::get_table_ddl(const std::string& database, const std::string& table) {
    return inner->get_table_ddl(database, table);
}

std::vector<ForeignKey> ForwardingDriver::list_foreign_keys(const std::string& database) {
    return inner->list_foreign_keys(database);
}

void ForwardingDriver::add_column(const std::string& database, const std::string& table, const std::string& column,
                                  const std::string& data_type, bool nullable,
                                  const std::optional<std::string>& default_value) {
    inner->add_column(database, table, column, data_type, nullable, default_value);
}

void ForwardingDriver::drop_column(const std::string& database, const std::string& table,
                                   const std::string& column) {
    inner->drop_column(database, table, column);
}

void ForwardingDriver::rename_column(const std::string& database, const std::string& table,
                                     const std::string& old_name, const std::string& new_name) {
    // Old name first, then new: two strings of one type, whose order nothing but this call keeps
    // right.
    inner->rename_column(database, table, old_name, new_name);
}

void ForwardingDriver::modify_column(const std::string& database, const std::string& table,
                                     const std::string& column, const std::string& new_data_type, bool nullable,
                                     const std::optional<std::string>& default_value) {
    inner->modify_column(database, table, column, new_data_type, nullable, default_value);
}

}  // namespace ostrel_lib::db::mysql
