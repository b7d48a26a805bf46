// SqlServerDriver: row edits with typed parameters, and column changes.
#include <algorithm>
#include <optional>

#include "db/guards/edit_shapes.hpp"
#include "db/guards/guards.hpp"
#include "db/guards/key_edit.hpp"
#include "db/sqlserver/driver.hpp"
#include "db/sqlserver/values.hpp"
#include "db/types/column_type.hpp"
#include "db/sql/sql_text.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::sqlserver {

const std::vector<std::string_view> SQLSERVER_DATA_TYPES = {
    "BIT",           "TINYINT",        "SMALLINT",         "INT",
    "BIGINT",        "DECIMAL",        "NUMERIC",          "FLOAT",
    "REAL",          "MONEY",          "SMALLMONEY",       "CHAR",
    "NCHAR",         "VARCHAR",        "NVARCHAR",         "TEXT",
    "NTEXT",         "BINARY",         "VARBINARY",        "IMAGE",
    "DATE",          "TIME",           "DATETIME",         "DATETIME2",
    "SMALLDATETIME", "DATETIMEOFFSET", "UNIQUEIDENTIFIER", "XML",
    "ROWVERSION",    "TIMESTAMP",      "SQL_VARIANT",
};

namespace {

// Values and placeholders of one statement, with the column each goes to;
// NULL goes in as the keyword so that it reaches columns whose type an int
// NULL cannot convert to.
struct Bound {
    std::vector<std::pair<std::string_view, const Json*>> values;

    std::string value(std::string_view column, const Json& json) {
        if (json.is_null()) return "NULL";
        return placeholder(column, json);
    }
    std::string placeholder(std::string_view column, const Json& json) {
        values.emplace_back(column, &json);
        return "@P" + std::to_string(values.size());
    }
};

// A cell shown as 0x…: the bytes it stands for.
std::optional<std::string> shown_bytes(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return guards::bytes_from_shown_hex(value.get_ref<const std::string&>());
}

// A datetime shown (or typed) as YYYY-MM-DD, in the form every language reads alike.
std::optional<std::string> neutral_datetime(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return language_neutral_datetime(value.get_ref<const std::string&>());
}

// What an edit binds differently by the column's type.
enum class ColumnClass : std::uint8_t { Other, Bytes, LegacyTime };

ColumnClass class_of(std::string_view data_type) {
    for (std::string_view bytes : {"binary", "varbinary", "image", "timestamp"})
        if (same_name(data_type, bytes)) return ColumnClass::Bytes;
    if (is_legacy_datetime_type(data_type)) return ColumnClass::LegacyTime;
    return ColumnClass::Other;
}

using ColumnClasses = std::vector<std::pair<std::string, ColumnClass>>;

// The table's columns whose values need their own form, read on the edit's own client.
ColumnClasses column_classes(PooledClient& client, const std::string& database, const std::string& table) {
    ColumnClasses classes;
    for (const auto& [name, type] : column_types(client, database, table)) {
        const ColumnClass kind = class_of(type);
        if (kind != ColumnClass::Other) classes.emplace_back(name, kind);
    }
    return classes;
}

ColumnClass class_named(const ColumnClasses& classes, std::string_view column) {
    for (const auto& [name, kind] : classes)
        if (same_name(name, column)) return kind;
    return ColumnClass::Other;
}

// The statement's parameters. A binary cell is shown as 0x…, which the
// server does not convert to bytes from text: in a column that holds bytes
// it goes as the bytes it shows. A datetime shown (or typed) as YYYY-MM-DD
// goes in the form every language reads alike. The columns' types are
// looked up only when a value has one of these forms.
std::vector<tds::Param> params_for(PooledClient& client, const std::string& database, const std::string& table,
                                   const Bound& bound) {
    const bool needs_types = std::any_of(bound.values.begin(), bound.values.end(), [](const auto& v) {
        return shown_bytes(*v.second).has_value() || neutral_datetime(*v.second).has_value();
    });
    const ColumnClasses classes = needs_types ? column_classes(client, database, table) : ColumnClasses{};
    std::vector<tds::Param> params;
    params.reserve(bound.values.size());
    for (const auto& [column, value] : bound.values) {
        const ColumnClass kind = class_named(classes, column);
        std::optional<std::string> bytes = kind == ColumnClass::Bytes ? shown_bytes(*value) : std::nullopt;
        std::optional<std::string> neutral = kind == ColumnClass::LegacyTime ? neutral_datetime(*value) : std::nullopt;
        if (bytes)
            params.push_back(bytes_param(std::move(*bytes)));
        else if (neutral)
            params.push_back(text_param(std::move(*neutral)));
        else
            params.push_back(param_from_json(*value));
    }
    return params;
}

constexpr const char* kEditNotCountedText =
    "The server did not say how many rows the edit reached, so it was undone; nothing was changed";

void run(SqlServerDriver& driver, const std::string& sql, const std::vector<tds::Param>& params = {}) {
    PooledClient client = driver.acquire();
    NoRows none;
    client.execute(sql, params, none);
}

// The rows the statement itself changed: the last count of the response,
// since the counts of any trigger it fired come before its own. None when
// the server counts nothing, which the edit's own SET NOCOUNT OFF rules out
// on a server that honours it.
class StatementCount : public tds::ResponseHandler {
public:
    void done(std::uint16_t status, std::uint64_t rows) override {
        if (status & tds::done::Count) rows_ = rows;
    }
    std::optional<std::uint64_t> rows() const { return rows_; }

private:
    std::optional<std::uint64_t> rows_;
};

// Runs an edit that names its row by key inside a transaction, undone
// unless the key matched exactly one row. A server whose sessions start
// under NOCOUNT (its user options say so) would not count the rows, and an
// edit that reached none would pass for stored: counting is turned on first.
void run_key_edit(SqlServerDriver& driver, const std::string& database, const std::string& table,
                  const std::string& sql, const Bound& bound) {
    PooledClient client = driver.acquire();
    const std::vector<tds::Param> params = params_for(client, database, table, bound);
    NoRows none;
    guards::run_key_edit({[&] { client.batch("SET NOCOUNT OFF; BEGIN TRANSACTION", none); },
                          [&] { client.batch("COMMIT TRANSACTION", none); }, [&] { return client.in_transaction(); },
                          [&] { client.batch("ROLLBACK TRANSACTION", none); }},
                         [&] {
                             StatementCount counted;
                             client.execute(sql, params, counted);
                             if (!counted.rows()) throw AppError::database(kEditNotCountedText);
                             return *counted.rows();
                         });
}

// The type text as typed, checked as a whole against SQL Server's type forms.
std::string checked_type(const std::string& data_type) {
    return types::checked_column_type(data_type, SQLSERVER_DATA_TYPES, types::TypeDialect::SqlServer);
}

// N'...' with every quote doubled: DDL takes no parameters.
std::string unicode_literal(std::string_view text) {
    std::string out = "N'";
    for (char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out + "'";
}

std::string key_clauses(const Json& key, Bound& bound) {
    std::string out;
    for (const auto& item : key.items()) {
        if (!out.empty()) out += " AND ";
        out += guards::key_condition(q(item.key(), "column"), item.value(),
                                     [&] { return bound.placeholder(item.key(), item.value()); });
    }
    return out;
}

}  // namespace

void SqlServerDriver::insert_row(const std::string& database, const std::string& table, Json data) {
    guards::check_insert_shape(data);
    std::vector<std::string> columns;
    std::vector<std::string> values;
    Bound bound;
    for (const auto& item : data.items()) {
        columns.push_back(q(item.key(), "column"));
        values.push_back(bound.value(item.key(), item.value()));
    }
    const std::string sql = "INSERT INTO " + qualified_table(database, table) + " (" + text::join(columns, ", ") +
                            ") VALUES (" + text::join(values, ", ") + ")";
    PooledClient client = acquire();
    const std::vector<tds::Param> params = params_for(client, database, table, bound);
    NoRows none;
    client.execute(sql, params, none);
}

void SqlServerDriver::update_row(const std::string& database, const std::string& table, Json primary_key, Json data) {
    guards::check_update_shape(primary_key, data, /*apart=*/false);
    Bound bound;
    std::vector<std::string> sets;
    for (const auto& item : data.items())
        sets.push_back(q(item.key(), "column") + " = " + bound.value(item.key(), item.value()));
    const std::string where = key_clauses(primary_key, bound);
    const std::string sql =
        "UPDATE " + qualified_table(database, table) + " SET " + text::join(sets, ", ") + " WHERE " + where;
    run_key_edit(*this, database, table, sql, bound);
}

void SqlServerDriver::delete_row(const std::string& database, const std::string& table, Json primary_key) {
    guards::check_delete_shape(primary_key);
    Bound bound;
    const std::string where = key_clauses(primary_key, bound);
    run_key_edit(*this, database, table, "DELETE FROM " + qualified_table(database, table) + " WHERE " + where, bound);
}

void SqlServerDriver::add_column(const std::string& database, const std::string& table, const std::string& column,
                                 const std::string& data_type, bool nullable,
                                 const std::optional<std::string>& default_value) {
    const std::string type = checked_type(data_type);
    std::string sql = "ALTER TABLE " + qualified_table(database, table) + " ADD " + q(column, "column") + " " + type +
                      " " + (nullable ? "NULL" : "NOT NULL");
    if (default_value) sql += " DEFAULT " + unicode_literal(*default_value);
    const auto forget = known_tables_.forget_on_exit(database, table);
    run(*this, sql);
}

void SqlServerDriver::modify_column(const std::string& database, const std::string& table, const std::string& column,
                                    const std::string& new_data_type, bool nullable,
                                    const std::optional<std::string>& default_value) {
    const std::string type = checked_type(new_data_type);
    const std::string target = qualified_table(database, table);
    const std::string quoted = q(column, "column");
    const std::string alter =
        "ALTER TABLE " + target + " ALTER COLUMN " + quoted + " " + type + " " + (nullable ? "NULL" : "NOT NULL");
    const auto forget = known_tables_.forget_on_exit(database, table);
    if (!default_value) return run(*this, alter);
    // Both changes or neither: a refused default rolls the type change back.
    run(*this, "SET XACT_ABORT ON; BEGIN TRANSACTION; " + alter + "; ALTER TABLE " + target + " ADD DEFAULT " +
                   unicode_literal(*default_value) + " FOR " + quoted + "; COMMIT TRANSACTION;");
}

void SqlServerDriver::drop_column(const std::string& database, const std::string& table, const std::string& column) {
    const std::string target = qualified_table(database, table);
    const auto forget = known_tables_.forget_on_exit(database, table);
    run(*this, "ALTER TABLE " + target + " DROP COLUMN " + q(column, "column"));
}

void SqlServerDriver::rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                                    const std::string& new_name) {
    const std::string quoted_db = q(database, "database");
    const std::string object = q("dbo", "schema") + "." + q(table, "table") + "." + q(old_name, "column");
    sql::validate_identifier(new_name, "column");
    const auto forget = known_tables_.forget_on_exit(database, table);
    // Run in the table's own database: sp_rename takes no database part.
    run(*this, "EXEC " + quoted_db + ".sys.sp_rename @P1, @P2, @P3",
        {text_param(object), text_param(new_name), text_param("COLUMN")});
}

}  // namespace ostrel_lib::db::sqlserver
