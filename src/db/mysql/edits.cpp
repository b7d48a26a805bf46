// MySqlDriver: row edits with bound values, and column DDL.
#include <limits>

#include "db/mysql/driver.hpp"
#include "db/mysql/connection.hpp"
#include "db/column_type.hpp"
#include "db/results.hpp"

namespace ostrel_lib::db::mysql {

const std::vector<std::string_view> DATA_TYPES = {
    "BOOL",     "BOOLEAN",    "BIT",      "TINYINT",    "SMALLINT",  "MEDIUMINT", "INT",     "INTEGER",
    "BIGINT",   "FLOAT",      "DOUBLE",   "DECIMAL",    "NUMERIC",   "CHAR",      "VARCHAR", "TINYTEXT",
    "TEXT",     "MEDIUMTEXT", "LONGTEXT", "BINARY",     "VARBINARY", "TINYBLOB",  "BLOB",    "MEDIUMBLOB",
    "LONGBLOB", "DATE",       "TIME",     "DATETIME",   "TIMESTAMP", "YEAR",      "JSON",    "ENUM",
    "SET",      "GEOMETRY",   "POINT",    "LINESTRING", "POLYGON",
};

namespace {

std::string quoted_column(std::string_view name) {
    types::validate_identifier(name, "column");
    return types::quote_ident(name, U'`', U'`');
}

// "`a` = ?, `b` = ?" (or joined by " AND "), binding each value in key order.
std::string assignments(const Json& object, std::string_view separator) {
    std::string list;
    for (const auto& item : object.items()) {
        if (!list.empty()) list += separator;
        list += quoted_column(item.key()) + " = ?";
    }
    return list;
}

void bind_values(MyParams& params, const Json& object) {
    for (const auto& item : object.items()) bind_value(params, item.value());
}

void execute_edit(const pool::Pool& pool, const std::string& sql, const MyParams& params) {
    pool::Lease lease = pool->acquire();
    lease.as<Session>().execute(sql, params);
}

void run_ddl(const pool::Pool& pool, const std::string& sql) {
    pool::Lease lease = pool->acquire();
    lease.as<Session>().run(sql);
}

}  // namespace

std::string qualified(std::string_view database, std::string_view table) {
    types::validate_identifier(database, "database");
    std::string target = types::quote_ident(database, U'`', U'`');
    types::validate_identifier(table, "table");
    return target + "." + types::quote_ident(table, U'`', U'`');
}

void bind_value(MyParams& params, const Json& value) {
    switch (value.type()) {
        case Json::value_t::boolean: params.boolean(value.get<bool>()); return;
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                params.signed_integer(static_cast<std::int64_t>(number));
            else
                params.unsigned_integer(number);
            return;
        }
        case Json::value_t::number_integer: params.signed_integer(value.get<std::int64_t>()); return;
        case Json::value_t::number_float: params.real(value.get<double>()); return;
        case Json::value_t::string: params.text(value.get<std::string>()); return;
        case Json::value_t::array:
        case Json::value_t::object: params.text(dump_json(value)); return;
        default: params.null(); return;
    }
}

void MySqlDriver::insert_row(const std::string& database, const std::string& table, Json data) {
    results::check_insert_shape(data);
    std::string columns;
    std::string placeholders;
    for (const auto& item : data.items()) {
        if (!columns.empty()) {
            columns += ", ";
            placeholders += ", ";
        }
        columns += quoted_column(item.key());
        placeholders += "?";
    }
    const std::string sql =
        "INSERT INTO " + qualified(database, table) + " (" + columns + ") VALUES (" + placeholders + ")";
    MyParams params;
    bind_values(params, data);
    execute_edit(pool, sql, params);
}

void MySqlDriver::update_row(const std::string& database, const std::string& table, Json primary_key, Json data) {
    results::check_update_shape(primary_key, data, /*apart=*/false);
    const std::string set_list = assignments(data, ", ");
    const std::string where_list = assignments(primary_key, " AND ");
    const std::string sql = "UPDATE " + qualified(database, table) + " SET " + set_list + " WHERE " + where_list;
    MyParams params;
    bind_values(params, data);
    bind_values(params, primary_key);
    execute_edit(pool, sql, params);
}

void MySqlDriver::delete_row(const std::string& database, const std::string& table, Json primary_key) {
    results::check_delete_shape(primary_key);
    const std::string where_list = assignments(primary_key, " AND ");
    const std::string sql = "DELETE FROM " + qualified(database, table) + " WHERE " + where_list;
    MyParams params;
    bind_values(params, primary_key);
    execute_edit(pool, sql, params);
}

void MySqlDriver::alter_column(const char* verb, const std::string& database, const std::string& table,
                               const std::string& column, const std::string& data_type, bool nullable,
                               const std::optional<std::string>& default_value) {
    // Checked before any name and before a connection is taken; the values
    // of an ENUM or SET list are quoted again by the session that runs it.
    types::checked_column_type(data_type, DATA_TYPES, types::TypeDialect::MySql,
                               [](std::string_view) { return std::string("''"); });
    const std::string target = qualified(database, table);
    const std::string quoted = quoted_column(column);
    pool::Lease lease = pool->acquire();
    Session& session = lease.as<Session>();
    const std::string type =
        types::checked_column_type(data_type, DATA_TYPES, types::TypeDialect::MySql,
                                   [&session](std::string_view value) { return session.quote_literal(value); });
    // DDL takes no parameters: the default is a literal escaped for the very
    // session that runs the statement (its character set and escaping mode).
    std::string sql = "ALTER TABLE " + target + " " + verb + " COLUMN " + quoted + " " + type + " " +
                      (nullable ? "NULL" : "NOT NULL");
    if (default_value) sql += " DEFAULT " + session.quote_literal(*default_value);
    session.run(sql);
}

void MySqlDriver::add_column(const std::string& database, const std::string& table, const std::string& column,
                             const std::string& data_type, bool nullable,
                             const std::optional<std::string>& default_value) {
    alter_column("ADD", database, table, column, data_type, nullable, default_value);
}

void MySqlDriver::modify_column(const std::string& database, const std::string& table, const std::string& column,
                                const std::string& new_data_type, bool nullable,
                                const std::optional<std::string>& default_value) {
    alter_column("MODIFY", database, table, column, new_data_type, nullable, default_value);
}

void MySqlDriver::drop_column(const std::string& database, const std::string& table, const std::string& column) {
    const std::string target = qualified(database, table);
    run_ddl(pool, "ALTER TABLE " + target + " DROP COLUMN " + quoted_column(column));
}

void MySqlDriver::rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                                const std::string& new_name) {
    const std::string target = qualified(database, table);
    const std::string from = quoted_column(old_name);
    const std::string to = quoted_column(new_name);
    run_ddl(pool, "ALTER TABLE " + target + " RENAME COLUMN " + from + " TO " + to);
}

}  // namespace ostrel_lib::db::mysql
