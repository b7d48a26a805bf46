// PostgreSQL row edits with bound values, and column DDL. Defaults cannot be
// bound parameters in DDL, so they are written as literals escaped by libpq
// for the connection that runs the statement.
#include "db/postgres/driver.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "db/guards/edit_shapes.hpp"
#include "db/guards/guards.hpp"
#include "db/guards/key_edit.hpp"
#include "db/postgres/values.hpp"
#include "db/types/column_type.hpp"
#include "exact_json.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::postgres {

const std::vector<std::string_view> DATA_TYPES = {
    "BOOL",    "BOOLEAN", "INT2",      "INT4",        "INT8",      "SMALLINT",    "INTEGER",   "INT",
    "BIGINT",  "SERIAL",  "BIGSERIAL", "SMALLSERIAL", "FLOAT4",    "FLOAT8",      "REAL",      "DOUBLE",
    "NUMERIC", "DECIMAL", "MONEY",     "TEXT",        "VARCHAR",   "CHAR",        "CHARACTER", "CITEXT",
    "BYTEA",   "DATE",    "TIME",      "TIMETZ",      "TIMESTAMP", "TIMESTAMPTZ", "INTERVAL",  "JSON",
    "JSONB",   "UUID",    "CIDR",      "INET",        "MACADDR",   "BIT",         "VARBIT",    "XML",
    "POINT",   "LINE",    "LSEG",      "BOX",         "PATH",      "POLYGON",     "CIRCLE",
};

// ---- row edits -----------------------------------------------------------------

Params bind_value(Params params, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: params.push_back({kUntypedOid, std::nullopt}); break;
        case Json::value_t::boolean: params.push_back({kBoolOid, value.get<bool>() ? "t" : "f"}); break;
        case Json::value_t::number_integer:
            params.push_back({kInt8Oid, std::to_string(value.get<std::int64_t>())});
            break;
        case Json::value_t::number_unsigned: {
            // Beyond INT8 the exact digits go untyped; the server fits them to
            // the column (NUMERIC, or an error it words itself).
            const auto number = value.get<std::uint64_t>();
            const bool fits = number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            params.push_back({fits ? kInt8Oid : kUntypedOid, std::to_string(number)});
            break;
        }
        case Json::value_t::number_float: {
            char buffer[32];
            const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.get<double>());
            params.push_back({kFloat8Oid, std::string(buffer, end)});
            break;
        }
        case Json::value_t::string: params.push_back(text_param(value.get<std::string>())); break;
        case Json::value_t::binary:
            // A number a double would round: its digits go untyped, as above.
            params.push_back({kUntypedOid, exact_number_text(value)});
            break;
        default: params.push_back({kJsonbOid, exact_json_text(value)}); break;
    }
    return params;
}

namespace {

struct Assignments {
    std::vector<std::string> parts;
    Params params;
};

// "col" = $n for every key, numbering on from the parameters already bound.
void add_assignments(Assignments& into, const Json& object) {
    for (const auto& [key, value] : object.items()) {
        std::string part = quoted(key, "column");
        part += " = $" + std::to_string(into.params.size() + 1);
        into.parts.push_back(std::move(part));
        into.params = bind_value(std::move(into.params), value);
    }
}

// The key's conditions, numbering on in the same way.
void add_key_conditions(Assignments& into, const Json& key) {
    for (const auto& item : key.items()) {
        into.parts.push_back(guards::key_condition(quoted(item.key(), "column"), item.value(), [&] {
            into.params = bind_value(std::move(into.params), item.value());
            return "$" + std::to_string(into.params.size());
        }));
    }
}

bool is_date_column(const ColumnInfo& column) {
    return column.data_type == "date" || column.data_type == "timestamp without time zone" ||
           column.data_type == "timestamp with time zone";
}

bool is_json_column(const ColumnInfo& column) { return column.data_type == "json" || column.data_type == "jsonb"; }

// A number, boolean, array or object is the JSON value it names in a json
// column, written as its exact text (a jsonb parameter would re-space a json
// document and spell out 1e400), and its own type anywhere else. A string is
// the document's text, as a cell shows it.
bool is_json_value(const Json& value) {
    return value.is_number() || value.is_boolean() || is_exact_number(value) || value.is_structured();
}

bool any_server_date_form(const std::vector<Json*>& objects) {
    for (const Json* object : objects)
        for (const auto& item : object->items())
            if (item.value().is_string() && server_date_text(item.value().get_ref<const std::string&>())) return true;
    return false;
}

// A real key compared with a float8 parameter is widened first, so 0.1, the
// shortest text of its float, would match no row.
bool any_fraction_key(const Json* key) {
    if (key == nullptr) return false;
    return std::any_of(key->items().begin(), key->items().end(),
                       [](const auto& item) { return item.value().is_number_float(); });
}

// The number's shortest text, which the server reads as the column's real.
std::string real_text(double value) {
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

bool any_json_value(const Json* data) {
    if (data == nullptr) return false;
    return std::any_of(data->items().begin(), data->items().end(),
                       [](const auto& item) { return is_json_value(item.value()); });
}

const ColumnInfo* column_named(const std::vector<ColumnInfo>& columns, const std::string& name) {
    const auto found =
        std::find_if(columns.begin(), columns.end(), [&](const ColumnInfo& column) { return column.name == name; });
    return found == columns.end() ? nullptr : &*found;
}

}  // namespace

// Only the columns' types tell a date from a text that looks like one, a
// JSON value from a number, boolean or document bound for another column,
// and a real's number from a double's, so the catalog is asked, and only
// when a value is one of those (a number with a fraction only in a key).
void PostgresDriver::use_column_forms(const std::string& database, const std::string& table, Json* data, Json* key) {
    std::vector<Json*> objects;
    for (Json* object : {data, key})
        if (object != nullptr) objects.push_back(object);
    if (!any_server_date_form(objects) && !any_json_value(data) && !any_fraction_key(key)) return;
    // The edit's own refusals of names come before anything is sent.
    for (const Json* object : objects)
        for (const auto& item : object->items()) quoted(item.key(), "column");
    table_target(database, table);
    std::vector<ColumnInfo> columns;
    {
        pool::Lease lease = acquire();
        columns = table_columns(lease.as<PgConnection>(), database, table);
    }
    for (Json* object : objects) {
        for (auto& item : object->items()) {
            const ColumnInfo* column = column_named(columns, item.key());
            if (column == nullptr) continue;
            Json& value = item.value();
            if (object == data && is_json_column(*column) && is_json_value(value)) {
                value = Json(exact_json_text(value));
            } else if (value.is_number_float() && column->data_type == "real") {
                value = Json(real_text(value.get<double>()));
            } else if (value.is_string() && is_date_column(*column)) {
                if (auto readable = server_date_text(value.get_ref<const std::string&>())) value = std::move(*readable);
            }
        }
    }
}

namespace {

// Every table keeps transactions, so nothing of an edit inside one is stored
// before its COMMIT has gone out.
void commit(PgConnection& connection) {
    free_queries::request_may_store();
    connection.exec("COMMIT");
}

}  // namespace

void PostgresDriver::run_key_edit(const std::string& sql, const Params& params) {
    pool::Lease lease = acquire();
    auto& connection = lease.as<PgConnection>();
    guards::run_key_edit({[&] { connection.exec("BEGIN"); }, [&] { commit(connection); },
                          [&] { return connection.in_transaction(); }, [&] { connection.exec("ROLLBACK"); }},
                         [&] { return connection.exec(sql, params).affected_rows(); });
}

void PostgresDriver::insert_row(const std::string& database, const std::string& table, Json data) {
    guards::check_insert_shape(data);
    use_column_forms(database, table, &data, nullptr);
    std::vector<std::string> columns;
    std::vector<std::string> placeholders;
    Params params;
    for (const auto& [key, value] : data.items()) {
        columns.push_back(quoted(key, "column"));
        placeholders.push_back("$" + std::to_string(columns.size()));
        params = bind_value(std::move(params), value);
    }
    const std::string sql = "INSERT INTO " + table_target(database, table) + " (" + text::join(columns, ", ") +
                            ") VALUES (" + text::join(placeholders, ", ") + ")";
    run_storing(sql, params);
}

void PostgresDriver::update_row(const std::string& database, const std::string& table, Json primary_key, Json data) {
    guards::check_update_shape(primary_key, data, /*apart=*/true);
    use_column_forms(database, table, &data, &primary_key);
    Assignments set;
    add_assignments(set, data);
    const std::size_t set_count = set.parts.size();
    add_key_conditions(set, primary_key);
    const std::vector<std::string> set_parts(set.parts.begin(), set.parts.begin() + set_count);
    const std::vector<std::string> where_parts(set.parts.begin() + set_count, set.parts.end());
    const std::string sql = "UPDATE " + table_target(database, table) + " SET " + text::join(set_parts, ", ") +
                            " WHERE " + text::join(where_parts, " AND ");
    run_key_edit(sql, set.params);
}

void PostgresDriver::delete_row(const std::string& database, const std::string& table, Json primary_key) {
    guards::check_delete_shape(primary_key);
    use_column_forms(database, table, nullptr, &primary_key);
    Assignments where;
    add_key_conditions(where, primary_key);
    const std::string sql =
        "DELETE FROM " + table_target(database, table) + " WHERE " + text::join(where.parts, " AND ");
    run_key_edit(sql, where.params);
}

// ---- column changes ------------------------------------------------------------

namespace {

struct ColumnTarget {
    std::string table;   // "schema"."table"
    std::string column;  // "column"
};

ColumnTarget column_target(const std::string& database, const std::string& table, const std::string& column) {
    ColumnTarget target;
    target.table = quoted(database, "schema");
    target.table += ".";
    target.table += quoted(table, "table");
    target.column = quoted(column, "column");
    return target;
}

// Runs the statements as one unit: all of them apply, or none.
void run_in_transaction(PgConnection& connection, const std::vector<std::string>& statements) {
    connection.exec("BEGIN");
    try {
        for (const std::string& statement : statements) connection.exec(statement);
        commit(connection);
    } catch (...) {
        try {
            connection.exec("ROLLBACK");
        } catch (...) {
            // The connection is then left inside the transaction and is
            // closed instead of going back to the pool.
        }
        throw;
    }
}

}  // namespace

void PostgresDriver::add_column(const std::string& database, const std::string& table, const std::string& column,
                                const std::string& data_type, bool nullable,
                                const std::optional<std::string>& default_value) {
    const std::string type = types::checked_column_type(data_type, DATA_TYPES, types::TypeDialect::Postgres);
    const std::string not_null = nullable ? "" : " NOT NULL";
    const ColumnTarget target = column_target(database, table, column);
    std::string sql = "ALTER TABLE " + target.table + " ADD COLUMN " + target.column + " " + type + not_null;
    const auto forget = known_keys_.forget_on_exit(database, table);
    pool::Lease lease = acquire();
    auto& connection = lease.as<PgConnection>();
    if (default_value) sql += " DEFAULT " + connection.escape_literal(*default_value);
    free_queries::request_may_store();
    connection.exec(sql);
}

void PostgresDriver::drop_column(const std::string& database, const std::string& table, const std::string& column) {
    const ColumnTarget target = column_target(database, table, column);
    const auto forget = known_keys_.forget_on_exit(database, table);
    run_storing("ALTER TABLE " + target.table + " DROP COLUMN " + target.column);
}

void PostgresDriver::rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                                   const std::string& new_name) {
    const ColumnTarget target = column_target(database, table, old_name);
    const std::string renamed = quoted(new_name, "column");
    const auto forget = known_keys_.forget_on_exit(database, table);
    run_storing("ALTER TABLE " + target.table + " RENAME COLUMN " + target.column + " TO " + renamed);
}

void PostgresDriver::modify_column(const std::string& database, const std::string& table, const std::string& column,
                                   const std::string& new_data_type, bool nullable,
                                   const std::optional<std::string>& default_value) {
    const std::string type = types::checked_column_type(new_data_type, DATA_TYPES, types::TypeDialect::Postgres);
    const auto forget = known_keys_.forget_on_exit(database, table);
    pool::Lease lease = acquire();
    auto& connection = lease.as<PgConnection>();
    const ColumnTarget target = column_target(database, table, column);
    const std::string alter = "ALTER TABLE " + target.table + " ALTER COLUMN " + target.column;
    std::vector<std::string> statements = {
        alter + " TYPE " + type,
        alter + (nullable ? " DROP NOT NULL" : " SET NOT NULL"),
    };
    if (default_value) statements.push_back(alter + " SET DEFAULT " + connection.escape_literal(*default_value));
    run_in_transaction(connection, statements);
}

}  // namespace ostrel_lib::db::postgres
