// MySqlDriver: row edits with bound values, and column DDL.
#include <algorithm>
#include <limits>
#include <optional>

#include "exact_json.hpp"
#include "db/mysql/driver.hpp"
#include "db/mysql/column_definition.hpp"
#include "db/mysql/column_values.hpp"
#include "db/mysql/connection.hpp"
#include "db/types/column_type.hpp"
#include "db/guards/guards.hpp"
#include "db/guards/key_edit.hpp"
#include "db/guards/edit_shapes.hpp"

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
    sql::validate_identifier(name, "column");
    return sql::quote_ident(name, U'`', U'`');
}

// The SET list "`a` = ?, `b` = ?", a placeholder for each value in key order.
std::string assignments(const Json& object) {
    std::string list;
    for (const auto& item : object.items()) {
        if (!list.empty()) list += ", ";
        list += quoted_column(item.key()) + " = ?";
    }
    return list;
}

// The WHERE list "`a` = ? AND `b` IS NULL": a placeholder for each key value
// but NULLs, which bind_values leaves out alike.
std::string key_conditions(const Json& key) {
    std::string list;
    for (const auto& item : key.items()) {
        if (!list.empty()) list += " AND ";
        list += guards::key_condition(quoted_column(item.key()), item.value(), [] { return std::string("?"); });
    }
    return list;
}

// Binds a value as its column takes it: the shown forms of binary, BIT and
// BOOLEAN cells as what they show. A key value is bound as the
// column's kind, since the server would otherwise convert the column's values
// for the comparison ('abc' = 0 holds, and so does 1 = '1 OR 1=1'); false when
// a key value can match no row of its column.
bool bind_for_column(MyParams& params, const Json& value, std::string_view column, ColumnClass kind, bool key) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (kind == ColumnClass::Boolean) {
            if (auto number = boolean_word(text)) {
                params.signed_integer(*number);
                return true;
            }
        }
        if ((kind == ColumnClass::Integer || kind == ColumnClass::Boolean) && key)
            return bind_exact_integer(params, text);
        if (kind == ColumnClass::Binary) {
            if (auto bytes = guards::bytes_from_shown_hex(text)) {
                params.bytes(std::move(*bytes));
                return true;
            }
        } else if (kind == ColumnClass::Bit) {
            const auto bits = bits_of_text(text);
            if (!bits) refuse_bits(column, text);
            params.unsigned_integer(*bits);
            return true;
        }
    } else if (key && kind == ColumnClass::Text && (value.is_number() || is_exact_number(value))) {
        params.text(is_exact_number(value) ? exact_number_text(value) : dump_json(value));
        return true;
    }
    bind_value(params, value);
    return true;
}

bool bind_values(MyParams& params, const Json& object, const ColumnClasses& classes, bool key) {
    bool can_match = true;
    for (const auto& item : object.items()) {
        if (key && !guards::binds_key_value(item.value())) continue;
        const ColumnClass kind = class_named(classes, item.key());
        can_match = bind_for_column(params, item.value(), item.key(), kind, key) && can_match;
    }
    return can_match;
}

bool holds_text(const Json& object) {
    return std::any_of(object.begin(), object.end(), [](const Json& value) { return value.is_string(); });
}

// A table without transactions keeps what a statement wrote as it runs, so
// an edit may be stored once its statement has gone out, before the COMMIT.
unsigned int execute_storing(Session& session, const std::string& sql, const MyParams& params) {
    free_queries::request_may_store();
    return session.execute(sql, params);
}

void run_storing(Session& session, const std::string& sql) {
    free_queries::request_may_store();
    session.run(sql);
}

guards::KeyEditTransaction transaction_of(Session& session) {
    return {[&] { session.run("START TRANSACTION"); }, [&] { session.run("COMMIT"); },
            [&] { return session.in_transaction(); }, [&] { session.roll_back(); }};
}

// What the rollback of a refused edit left: a table without transactions
// keeps what the statement wrote, and the server says so in a warning.
constexpr unsigned int kRollbackIncomplete = 1196;

// A server whose sql_mode is not strict stores a value it cut, clamped or
// could not read (as the nearest it can hold) and says so only in a warning:
// the edit is undone and refused with the server's own words, as a strict
// server refuses it. Notes (such as a trailing space dropped) are no change
// of the value.
void refuse_changed_values(Session& session, unsigned int warnings) {
    if (warnings == 0) return;
    JsonRows listed;
    session.query("SHOW WARNINGS", listed);
    std::string texts;
    for (const Json& warning : listed.take_rows()) {
        if (warning.size() < 3 || warning[0] == "Note") continue;
        if (!texts.empty()) texts += "; ";
        texts += warning[2].is_string() ? warning[2].get<std::string>() : "Warning " + warning[1].dump();
    }
    if (texts.empty()) return;
    session.roll_back();
    bool undone = true;
    if (session.warning_count() > 0) {
        JsonRows after;
        session.query("SHOW WARNINGS", after);
        for (const Json& warning : after.take_rows())
            if (warning.size() >= 2 && warning[1] == kRollbackIncomplete) undone = false;
    }
    throw AppError::database(texts + (undone ? "; nothing was changed"
                                             : "; the table cannot undo an edit, so it keeps the values the "
                                               "server stored"));
}

// Counts the rows the key matches, locking them, and runs the edit only when
// there is exactly one, all in one transaction. Counting first keeps a table
// without transactions from being changed at all, and counts the rows found,
// not the rows changed: writing the value a row already holds is no refusal.
void edit_one_row(Session& session, const std::string& count_sql, const MyParams& key, const std::string& sql,
                  const MyParams& params) {
    guards::run_key_edit(
        transaction_of(session),
        [&] {
            JsonRows counted;
            session.fetch(count_sql, key, counted);
            const auto rows = counted.take_rows();
            if (rows.empty() || !rows[0].at(0).is_number()) guards::refuse_no_row();
            return rows[0].at(0).get<std::uint64_t>();
        },
        [&] { refuse_changed_values(session, execute_storing(session, sql, params)); });
}

struct StoredColumn {
    std::string definition;
    char name_quote;
};

// The column as the server states it, read on the session that changes it,
// so under the sql_mode the change runs in; none for a column the table does
// not have, which the change then reports.
std::optional<StoredColumn> stored_definition(Session& session, const std::string& target, std::string_view column) {
    JsonRows rows;
    session.query("SHOW CREATE TABLE " + target, rows);
    const std::vector<Json> found = rows.take_rows();
    if (found.empty() || found[0].size() < 2 || !found[0][1].is_string()) return std::nullopt;
    const auto& create_table = found[0][1].get_ref<const std::string&>();
    auto definition = stored_column_definition(create_table, column);
    if (!definition) return std::nullopt;
    return StoredColumn{std::move(*definition), name_quote(create_table)};
}

void run_ddl(const pool::Pool& pool, const std::string& sql) {
    pool::Lease lease = pool->acquire();
    run_storing(lease.as<Session>(), sql);
}

}  // namespace

std::string qualified(std::string_view database, std::string_view table) {
    sql::validate_identifier(database, "database");
    std::string target = sql::quote_ident(database, U'`', U'`');
    sql::validate_identifier(table, "table");
    return target + "." + sql::quote_ident(table, U'`', U'`');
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
        case Json::value_t::object: params.text(exact_json_text(value)); return;
        case Json::value_t::binary:
            if (is_exact_number(value)) return bind_exact_number(params, exact_number_text(value));
            params.null();
            return;
        default: params.null(); return;
    }
}

void MySqlDriver::insert_row(const std::string& database, const std::string& table, Json data) {
    guards::check_insert_shape(data);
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
    pool::Lease lease = pool->acquire();
    Session& session = lease.as<Session>();
    // Only a text can be a shown form that needs the column's type.
    const ColumnClasses classes = holds_text(data) ? column_classes(session, database, table) : ColumnClasses{};
    MyParams params;
    bind_values(params, data, classes, /*key=*/false);
    // In a transaction of its own, so a value the server changed is undone.
    guards::run_in_transaction(transaction_of(session),
                               [&] { refuse_changed_values(session, execute_storing(session, sql, params)); });
}

void MySqlDriver::update_row(const std::string& database, const std::string& table, Json primary_key, Json data) {
    guards::check_update_shape(primary_key, data, /*apart=*/false);
    const std::string set_list = assignments(data);
    const std::string where_list = key_conditions(primary_key);
    const std::string target = qualified(database, table);
    const std::string sql = "UPDATE " + target + " SET " + set_list + " WHERE " + where_list;
    pool::Lease lease = pool->acquire();
    Session& session = lease.as<Session>();
    const ColumnClasses classes = column_classes(session, database, table);
    MyParams key;
    if (!bind_values(key, primary_key, classes, /*key=*/true)) guards::refuse_no_row();
    MyParams params;
    bind_values(params, data, classes, /*key=*/false);
    bind_values(params, primary_key, classes, /*key=*/true);
    edit_one_row(session, "SELECT COUNT(*) FROM " + target + " WHERE " + where_list + " FOR UPDATE", key, sql, params);
}

void MySqlDriver::delete_row(const std::string& database, const std::string& table, Json primary_key) {
    guards::check_delete_shape(primary_key);
    const std::string where_list = key_conditions(primary_key);
    const std::string target = qualified(database, table);
    const std::string sql = "DELETE FROM " + target + " WHERE " + where_list;
    pool::Lease lease = pool->acquire();
    Session& session = lease.as<Session>();
    const ColumnClasses classes = column_classes(session, database, table);
    MyParams key;
    if (!bind_values(key, primary_key, classes, /*key=*/true)) guards::refuse_no_row();
    edit_one_row(session, "SELECT COUNT(*) FROM " + target + " WHERE " + where_list + " FOR UPDATE", key, sql, key);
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
    const std::optional<std::string> literal = default_value ? std::optional(session.quote_literal(*default_value))
                                                             : std::nullopt;
    const std::string head = "ALTER TABLE " + target + " " + verb + " COLUMN " + quoted + " ";
    const auto forget = known_tables_.forget_on_exit(database, table);
    if (std::string_view(verb) == "MODIFY") {
        if (auto stored = stored_definition(session, target, column))
            return run_storing(session,
                               head + restated_column(stored->definition, type, nullable, literal, stored->name_quote));
    }
    std::string sql = head + type + " " + (nullable ? "NULL" : "NOT NULL");
    if (literal) sql += " DEFAULT " + *literal;
    run_storing(session, sql);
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
    const auto forget = known_tables_.forget_on_exit(database, table);
    run_ddl(pool, "ALTER TABLE " + target + " DROP COLUMN " + quoted_column(column));
}

void MySqlDriver::rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                                const std::string& new_name) {
    const std::string target = qualified(database, table);
    const std::string from = quoted_column(old_name);
    const std::string to = quoted_column(new_name);
    const auto forget = known_tables_.forget_on_exit(database, table);
    run_ddl(pool, "ALTER TABLE " + target + " RENAME COLUMN " + from + " TO " + to);
}

}  // namespace ostrel_lib::db::mysql
