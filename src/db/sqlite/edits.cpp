// Row edits and column changes: names validated and quoted into the text,
// values bound.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "db/sqlite/driver.hpp"
#include "db/column_type.hpp"
#include "db/guards.hpp"
#include "db/edit_shapes.hpp"
#include "db/text.hpp"

namespace ostrel_lib::db::sqlite {

const std::vector<std::string_view> DATA_TYPES = {
    "INTEGER", "INT",     "TINYINT", "SMALLINT", "MEDIUMINT", "BIGINT", "REAL", "DOUBLE",
    "FLOAT",   "NUMERIC", "DECIMAL", "TEXT",     "VARCHAR",   "CHAR",   "CLOB", "BLOB",
    "BOOLEAN", "BOOL",    "DATE",    "DATETIME", "TIMESTAMP", "TIME",   "JSON",
};

namespace {

std::string quoted_column(const std::string& name) {
    types::validate_identifier(name, "column");
    return quoted_name(name);
}

std::string quoted_table(const std::string& table) {
    types::validate_identifier(table, "table");
    return quoted_name(table);
}

// "col" = ? for every key, in key order; the values follow in `values`.
std::vector<std::string> assignments(const Json& object, std::vector<EditValue>& values) {
    std::vector<std::string> parts;
    for (const auto& [key, value] : object.items()) {
        parts.push_back(quoted_column(key) + " = ?");
        values.push_back({key, &value});
    }
    return parts;
}

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A declared type that gives the column BLOB affinity by name.
bool declares_blob(std::string_view type) {
    std::string lowered(type);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    return lowered.find("blob") != std::string::npos;
}

// X'…' as a blob cell is shown: the bytes it stands for.
std::optional<std::string> shown_blob(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() < 3 || (text[0] != 'X' && text[0] != 'x') || text[1] != '\'' || text.back() != '\'')
        return std::nullopt;
    return guards::bytes_from_hex(std::string_view(text).substr(2, text.size() - 3));
}

bool any_shown_blob(const std::vector<EditValue>& values) {
    return std::any_of(values.begin(), values.end(),
                       [](const EditValue& v) { return shown_blob(*v.value).has_value(); });
}

// SQLite shows a REAL infinity by its own text for one, "Inf" or "-Inf".
std::optional<double> shown_infinity(const Json& value) {
    if (value == "Inf") return HUGE_VAL;
    if (value == "-Inf") return -HUGE_VAL;
    return std::nullopt;
}

bool any_shown_infinity(const std::vector<EditValue>& values, std::size_t count) {
    return std::any_of(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const EditValue& v) { return shown_infinity(*v.value).has_value(); });
}

// SQLite's affinity rules for a declared type, in their order: INTEGER,
// TEXT and BLOB (none declared) are told apart from REAL and NUMERIC.
bool declares_number(std::string_view type) {
    std::string lowered(type);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), lower);
    const auto has = [&](std::string_view word) { return lowered.find(word) != std::string::npos; };
    if (has("int")) return true;
    if (has("char") || has("clob") || has("text") || has("blob") || lowered.empty()) return false;
    return true;
}

const ColumnInfo* column_named(const std::vector<ColumnInfo>& columns, std::string_view name) {
    const auto found = std::find_if(columns.begin(), columns.end(),
                                    [&](const ColumnInfo& column) { return same_name(column.name, name); });
    return found == columns.end() ? nullptr : &*found;
}

// Binary cells are shown as X'…'; that text sent back into a BLOB column is
// stored as the bytes it shows, not as the text itself.
void bind_for_column(Statement& statement, const Json& value, const ColumnInfo* column) {
    const auto bytes = column != nullptr && declares_blob(column->data_type) ? shown_blob(value) : std::nullopt;
    if (bytes)
        statement.bind_blob(*bytes);
    else
        bind_value(statement, value);
}

// The storage class ("real", "text", ...) of each written column's cell in
// the row the key names; empty when no row matched.
std::vector<std::string> stored_classes(SqliteConnection& connection, const std::string& table,
                                        const std::vector<EditValue>& values, const KeyedRow& row,
                                        const std::vector<ColumnInfo>& columns) {
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < row.key_start; ++i) reads.push_back("typeof(" + quoted_column(values[i].column) + ")");
    Statement statement(connection, "SELECT " + types::join(reads, ", ") + " FROM " + quoted_table(table) + " WHERE " +
                                        row.where + " LIMIT 1");
    for (std::size_t i = row.key_start; i < values.size(); ++i)
        bind_for_column(statement, *values[i].value, column_named(columns, values[i].column));
    std::vector<std::string> classes;
    if (!statement.step()) return classes;
    for (int i = 0; i < static_cast<int>(row.key_start); ++i) {
        const unsigned char* text = sqlite3_column_text(statement.get(), i);
        classes.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    return classes;
}

// "Inf" or "-Inf" written where SQLite keeps a number: a cell that holds a
// REAL, or one that holds no text or blob in a column of numeric affinity.
// A cell holding text, and a text column, take the text as it is.
bool writes_infinity(const ColumnInfo* column, const std::string& stored_class) {
    if (stored_class == "real") return true;
    if (stored_class == "text" || stored_class == "blob") return false;
    return column != nullptr && declares_number(column->data_type);
}

void run_sql(SqliteConnection& connection, std::string_view sql) { Statement(connection, sql).run(); }

// Runs `edit`, which runs one statement; with `one_row`, inside a
// transaction that is undone when more than one row changed.
template <class Edit>
void run_edit(SqliteConnection& connection, bool one_row, const Edit& edit) {
    if (!one_row) return edit();
    run_sql(connection, "BEGIN IMMEDIATE");
    try {
        edit();
        if (sqlite3_changes64(connection.handle()) > 1) guards::refuse_many_rows();
        run_sql(connection, "COMMIT");
    } catch (const AppError&) {
        if (sqlite3_get_autocommit(connection.handle()) == 0) {
            try {
                run_sql(connection, "ROLLBACK");
            } catch (const AppError&) {
                // Still inside it, the connection is closed instead of lent again.
            }
        }
        throw;
    }
}

// A literal in the text: SQLite takes no parameter in a column default.
std::string default_literal(const std::string& value) {
    refuse_nul(value, "column default");
    std::string literal = "'";
    for (char ch : value) {
        literal += ch;
        if (ch == '\'') literal += '\'';
    }
    literal += '\'';
    return literal;
}

}  // namespace

void bind_value(Statement& statement, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: statement.bind_null(); break;
        case Json::value_t::boolean: statement.bind_int64(value.get<bool>() ? 1 : 0); break;
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                statement.bind_int64(static_cast<std::int64_t>(number));
            else
                statement.bind_double(static_cast<double>(number));
            break;
        }
        case Json::value_t::number_integer: statement.bind_int64(value.get<std::int64_t>()); break;
        case Json::value_t::number_float: statement.bind_double(value.get<double>()); break;
        case Json::value_t::string: statement.bind_text(value.get_ref<const std::string&>()); break;
        default: statement.bind_text(dump_json(value)); break;
    }
}

void SqliteDriver::execute_bound(std::string_view sql, const std::vector<const Json*>& values) {
    auto lease = pool_->acquire();
    Statement statement(lease.as<SqliteConnection>(), sql);
    for (const Json* value : values) bind_value(statement, *value);
    statement.run();
}

void SqliteDriver::execute_edit(std::string_view sql, const std::string& table, const std::vector<EditValue>& values,
                                const std::optional<KeyedRow>& row) {
    auto lease = pool_->acquire();
    auto& connection = lease.as<SqliteConnection>();
    const std::size_t written = row ? row->key_start : values.size();
    const bool infinities = any_shown_infinity(values, written);
    const std::vector<ColumnInfo> columns = any_shown_blob(values) || infinities ? table_columns(connection, table)
                                                                                 : std::vector<ColumnInfo>{};
    run_edit(connection, row.has_value(), [&] {
        // Read inside the edit's transaction, so the cell cannot change between.
        const std::vector<std::string> classes =
            infinities && row ? stored_classes(connection, table, values, *row, columns) : std::vector<std::string>{};
        Statement statement(connection, sql);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const ColumnInfo* column = columns.empty() ? nullptr : column_named(columns, values[i].column);
            const auto infinity = i < written ? shown_infinity(*values[i].value) : std::nullopt;
            if (infinity && writes_infinity(column, i < classes.size() ? classes[i] : std::string()))
                statement.bind_double(*infinity);
            else
                bind_for_column(statement, *values[i].value, column);
        }
        statement.run();
    });
}

void SqliteDriver::insert_row(const std::string& /*database*/, const std::string& table, Json data) {
    results::check_insert_shape(data);
    std::vector<std::string> columns;
    std::vector<std::string> placeholders;
    std::vector<EditValue> values;
    for (const auto& [key, value] : data.items()) {
        columns.push_back(quoted_column(key));
        placeholders.emplace_back("?");
        values.push_back({key, &value});
    }
    execute_edit("INSERT INTO " + quoted_table(table) + " (" + types::join(columns, ", ") + ") VALUES (" +
                     types::join(placeholders, ", ") + ")",
                 table, values, std::nullopt);
}

void SqliteDriver::update_row(const std::string& /*database*/, const std::string& table, Json primary_key, Json data) {
    results::check_update_shape(primary_key, data, /*apart=*/false);
    std::vector<EditValue> values;
    const auto set_list = assignments(data, values);
    const KeyedRow row{.where = types::join(assignments(primary_key, values), " AND "), .key_start = set_list.size()};
    execute_edit("UPDATE " + quoted_table(table) + " SET " + types::join(set_list, ", ") + " WHERE " + row.where, table,
                 values, row);
}

void SqliteDriver::delete_row(const std::string& /*database*/, const std::string& table, Json primary_key) {
    results::check_delete_shape(primary_key);
    std::vector<EditValue> values;
    const KeyedRow row{.where = types::join(assignments(primary_key, values), " AND "), .key_start = 0};
    execute_edit("DELETE FROM " + quoted_table(table) + " WHERE " + row.where, table, values, row);
}

void SqliteDriver::add_column(const std::string& /*database*/, const std::string& table, const std::string& column,
                              const std::string& data_type, bool nullable,
                              const std::optional<std::string>& default_value) {
    const std::string type = types::checked_column_type(data_type, DATA_TYPES, types::TypeDialect::Sqlite);
    const std::string target = quoted_table(table);
    const std::string name = quoted_column(column);
    const std::string default_suffix = default_value ? " DEFAULT " + default_literal(*default_value) : "";
    execute_bound("ALTER TABLE " + target + " ADD COLUMN " + name + " " + type + (nullable ? "" : " NOT NULL") +
                      default_suffix,
                  {});
}

void SqliteDriver::drop_column(const std::string& /*database*/, const std::string& table, const std::string& column) {
    const std::string target = quoted_table(table);
    execute_bound("ALTER TABLE " + target + " DROP COLUMN " + quoted_column(column), {});
}

void SqliteDriver::rename_column(const std::string& /*database*/, const std::string& table, const std::string& old_name,
                                 const std::string& new_name) {
    const std::string target = quoted_table(table);
    const std::string from = quoted_column(old_name);
    const std::string to = quoted_column(new_name);
    execute_bound("ALTER TABLE " + target + " RENAME COLUMN " + from + " TO " + to, {});
}

void SqliteDriver::modify_column(const std::string&, const std::string&, const std::string&, const std::string&, bool,
                                 const std::optional<std::string>&) {
    throw AppError::invalid_input(
        "SQLite does not support modifying existing column types. Recreate the table to change a column "
        "definition.");
}

}  // namespace ostrel_lib::db::sqlite
