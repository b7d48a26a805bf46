// Row edits and column changes: names validated and quoted into the text,
// values bound.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "db/sqlite/driver.hpp"
#include "db/sqlite/values.hpp"
#include "db/types/column_type.hpp"
#include "db/guards/guards.hpp"
#include "db/guards/key_edit.hpp"
#include "db/guards/edit_shapes.hpp"
#include "exact_json.hpp"
#include "db/text/number_text.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::sqlite {

const std::vector<std::string_view> DATA_TYPES = {
    "INTEGER", "INT",     "TINYINT", "SMALLINT", "MEDIUMINT", "BIGINT", "REAL", "DOUBLE",
    "FLOAT",   "NUMERIC", "DECIMAL", "TEXT",     "VARCHAR",   "CHAR",   "CLOB", "BLOB",
    "BOOLEAN", "BOOL",    "DATE",    "DATETIME", "TIMESTAMP", "TIME",   "JSON",
};

namespace {

std::string quoted_column(const std::string& name) {
    sql::validate_identifier(name, "column");
    return quoted_name(name);
}

std::string quoted_table(const std::string& table) {
    sql::validate_identifier(table, "table");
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

// The key's columns, checked here so that a bad name is refused before the
// table's; their conditions are made once the columns' types are known.
void key_values(const Json& primary_key, std::vector<EditValue>& values) {
    for (const auto& [key, value] : primary_key.items()) {
        sql::validate_identifier(key, "column");
        values.push_back({key, &value});
    }
}

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// X'…' as a blob cell is shown: the bytes it stands for.
std::optional<std::string> shown_blob(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return shown_blob_bytes(value.get_ref<const std::string&>());
}

bool any_shown_blob(const std::vector<EditValue>& values, std::size_t from, std::size_t to) {
    return std::any_of(values.begin() + static_cast<std::ptrdiff_t>(from),
                       values.begin() + static_cast<std::ptrdiff_t>(to),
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

// The number a text given for a cell writes, as the page sends typed cells.
std::optional<text::NumberValue> typed_number(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return text::number_of_text(value.get_ref<const std::string&>());
}

bool any_typed_number(const std::vector<EditValue>& values, std::size_t count) {
    return std::any_of(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const EditValue& v) { return typed_number(*v.value).has_value(); });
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

std::string_view declared_type(const ColumnInfo* column) {
    return column != nullptr ? std::string_view(column->data_type) : std::string_view();
}

// A cell as it stands before an edit: its storage class ("real", "text", ...;
// empty when no row matched) and, for text, its bytes.
struct StoredCell {
    std::string storage_class;
    std::string text;
};

// A text cell the page shows by its bytes, as X'…': one that is not UTF-8.
bool shows_text_as_bytes(const StoredCell& cell) {
    return cell.storage_class == "text" && !text::is_valid_utf8(cell.text);
}

// Binary cells are shown as X'…'; that text written into a cell that holds a
// blob, or into a BLOB column, is stored as the bytes it shows, not as the
// text itself. A cell's stored class decides before its declared type: a
// column without BLOB in its type can hold blobs too. A BLOB column shows its
// text cells by their bytes as well: such a cell given back what it shows
// keeps its text. A text cell that is not UTF-8 is shown by its bytes too,
// and stays a text of the bytes it is given.
void bind_written(Statement& statement, const Json& value, const ColumnInfo* column, const StoredCell& cell) {
    const bool blob_column = declares_blob(declared_type(column));
    const bool bytes_text = shows_text_as_bytes(cell);
    const auto bytes = cell.storage_class == "blob" || blob_column || bytes_text ? shown_blob(value) : std::nullopt;
    if (bytes && (bytes_text || (blob_column && cell.storage_class == "text" && *bytes == cell.text)))
        statement.bind_text(*bytes);
    else if (bytes)
        statement.bind_blob(*bytes);
    else
        bind_value(statement, value);
}

// What a key cell shown as X'…' can hold, by how the page shows each stored
// class: a blob of those bytes always; in a column declared BLOB, which shows
// its text by its bytes, text of those bytes; elsewhere the text X'…' itself,
// or a text of those bytes when they are not UTF-8.
struct ShownBlobKey {
    std::string bytes;
    std::optional<std::string> text_of_bytes;
    std::optional<std::string> shown_text;
};

std::optional<ShownBlobKey> shown_blob_key(const Json& value, const ColumnInfo* column) {
    auto bytes = shown_blob(value);
    if (!bytes) return std::nullopt;
    ShownBlobKey key{*bytes, std::nullopt, std::nullopt};
    if (declares_blob(declared_type(column))) {
        key.text_of_bytes = *bytes;
    } else {
        key.shown_text = value.get<std::string>();
        if (!text::is_valid_utf8(*bytes)) key.text_of_bytes = *bytes;
    }
    return key;
}

// The condition of one key column. A shown blob key compares with each thing
// it may stand for; the class test keeps out numbers that a text candidate
// turns into under the column's affinity, which the page shows otherwise.
std::string key_condition(const EditValue& key, const ColumnInfo* column) {
    const std::string name = quoted_column(key.column);
    const auto blob_key = shown_blob_key(*key.value, column);
    if (!blob_key) return guards::key_condition(name, *key.value, [] { return std::string("?"); });
    std::string candidates = "?";
    if (blob_key->text_of_bytes) candidates += ", ?";
    if (blob_key->shown_text) candidates += ", ?";
    return "(" + name + " IN (" + candidates + ") AND typeof(" + name + ") IN ('blob', 'text'))";
}

void bind_key(Statement& statement, const EditValue& key, const ColumnInfo* column) {
    if (!guards::binds_key_value(*key.value)) return;
    const auto blob_key = shown_blob_key(*key.value, column);
    if (!blob_key) return bind_value(statement, *key.value);
    statement.bind_blob(blob_key->bytes);
    if (blob_key->text_of_bytes) statement.bind_text(*blob_key->text_of_bytes);
    if (blob_key->shown_text) statement.bind_text(*blob_key->shown_text);
}

// The key's WHERE text and its binding, in the order of the key's values.
struct KeyMatch {
    const std::vector<EditValue>& values;
    std::size_t key_start;
    const std::vector<ColumnInfo>& columns;

    const ColumnInfo* column_of(std::size_t i) const { return column_named(columns, values[i].column); }

    std::string where() const {
        std::vector<std::string> conditions;
        for (std::size_t i = key_start; i < values.size(); ++i)
            conditions.push_back(key_condition(values[i], column_of(i)));
        return text::join(conditions, " AND ");
    }

    void bind(Statement& statement) const {
        for (std::size_t i = key_start; i < values.size(); ++i) bind_key(statement, values[i], column_of(i));
    }
};

// Each written column's cell in the row the key names; none when no row
// matched.
std::vector<StoredCell> stored_cells(SqliteConnection& connection, const std::string& table, const KeyMatch& key) {
    std::vector<std::string> reads;
    for (std::size_t i = 0; i < key.key_start; ++i) {
        const std::string name = quoted_column(key.values[i].column);
        std::string read = "typeof(" + name;
        read += "), ";
        read += name;
        reads.push_back(std::move(read));
    }
    Statement statement(connection, "SELECT " + text::join(reads, ", ") + " FROM " + quoted_table(table) + " WHERE " +
                                        key.where() + " LIMIT 1");
    key.bind(statement);
    std::vector<StoredCell> cells;
    if (!statement.step()) return cells;
    sqlite3_stmt* stmt = statement.get();
    for (int i = 0; i < static_cast<int>(key.key_start); ++i) {
        const unsigned char* storage_class = sqlite3_column_text(stmt, 2 * i);
        StoredCell cell{storage_class != nullptr ? reinterpret_cast<const char*>(storage_class) : "", {}};
        // The bytes as stored: a text read as a blob is not converted.
        if (cell.storage_class == "text") {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 2 * i + 1));
            cell.text.assign(bytes != nullptr ? bytes : "",
                             static_cast<std::size_t>(sqlite3_column_bytes(stmt, 2 * i + 1)));
        }
        cells.push_back(std::move(cell));
    }
    return cells;
}

// A typed number given to a cell that holds a number stays a number. Only a
// column's affinity would turn the text into one, and a column without a
// declared type (or declared BLOB) has none, so it would keep the text: the
// cell that held 5 would hold '6', which WHERE v = 6 no longer finds.
std::optional<text::NumberValue> number_kept(const Json& value, const StoredCell& cell) {
    if (cell.storage_class != "integer" && cell.storage_class != "real") return std::nullopt;
    return typed_number(value);
}

void bind_number(Statement& statement, const text::NumberValue& number) {
    if (const auto* integer = std::get_if<std::int64_t>(&number))
        statement.bind_int64(*integer);
    else
        statement.bind_double(std::get<double>(number));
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

// Whether the name resolves to a table, as the statement's own lookup does
// (temp, then main, then attached databases); a view does not.
bool names_table(SqliteConnection& connection, const std::string& table) {
    return sqlite3_table_column_metadata(connection.handle(), nullptr, table.c_str(), nullptr, nullptr, nullptr,
                                         nullptr, nullptr, nullptr) == SQLITE_OK;
}

// How many rows of the table or view the key matches, read inside the edit's
// transaction.
std::uint64_t count_matched(SqliteConnection& connection, const std::string& table, const KeyMatch& key) {
    Statement statement(connection, "SELECT COUNT(*) FROM " + quoted_table(table) + " WHERE " + key.where());
    key.bind(statement);
    if (!statement.step()) return 0;
    return static_cast<std::uint64_t>(sqlite3_column_int64(statement.get(), 0));
}

// Runs `edit`, which runs one statement; with `key` (an edit by key), inside
// a transaction that is undone unless exactly one row matched. The rows a
// table's statement changes are its matched rows; a view's are changed by
// its INSTEAD OF triggers, which SQLite counts apart from the statement (and
// may change none or several rows for one), so there the key's rows are
// counted before the edit runs.
template <class Edit>
void run_edit(SqliteConnection& connection, const std::string& table, const KeyMatch* key, const Edit& edit) {
    if (key == nullptr) return edit();
    const guards::KeyEditTransaction transaction{
        [&] { run_sql(connection, "BEGIN IMMEDIATE"); }, [&] { run_sql(connection, "COMMIT"); },
        [&] { return sqlite3_get_autocommit(connection.handle()) == 0; }, [&] { run_sql(connection, "ROLLBACK"); }};
    if (!names_table(connection, table))
        return guards::run_key_edit(
            transaction, [&] { return count_matched(connection, table, *key); }, edit);
    guards::run_key_edit(transaction, [&] {
        edit();
        return static_cast<std::uint64_t>(sqlite3_changes64(connection.handle()));
    });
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
        // Above the signed range no SQLite integer holds it: its digits, like
        // the larger numbers below, which a column that keeps text keeps and
        // one of numeric affinity turns into the nearest double.
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                statement.bind_int64(static_cast<std::int64_t>(number));
            else
                statement.bind_text(std::to_string(number));
            break;
        }
        case Json::value_t::number_integer: statement.bind_int64(value.get<std::int64_t>()); break;
        case Json::value_t::number_float: statement.bind_double(value.get<double>()); break;
        case Json::value_t::string: statement.bind_text(value.get_ref<const std::string&>()); break;
        // A number a double would round goes as its digits: the column's
        // affinity makes of them what it makes of that text.
        case Json::value_t::binary: statement.bind_text(exact_number_text(value)); break;
        default: statement.bind_text(exact_json_text(value)); break;
    }
}

void SqliteDriver::execute_bound(std::string_view sql, const std::vector<const Json*>& values) {
    auto lease = pool_->acquire();
    Statement statement(lease.as<SqliteConnection>(), sql);
    for (const Json* value : values) bind_value(statement, *value);
    statement.run();
}

void SqliteDriver::execute_edit(const std::string& sql, const std::string& table, const std::vector<EditValue>& values,
                                const std::optional<KeyedRow>& row) {
    auto lease = pool_->acquire();
    auto& connection = lease.as<SqliteConnection>();
    const std::size_t written = row ? row->key_start : values.size();
    const bool infinities = any_shown_infinity(values, written);
    const bool written_blobs = any_shown_blob(values, 0, written);
    const bool typed_numbers = any_typed_number(values, written);
    const bool needs_columns = infinities || any_shown_blob(values, 0, values.size());
    const std::vector<ColumnInfo> columns = needs_columns ? table_columns(connection, table)
                                                          : std::vector<ColumnInfo>{};
    const KeyMatch key{values, written, columns};
    run_edit(connection, table, row ? &key : nullptr, [&] {
        // Read inside the edit's transaction, so the cell cannot change between.
        const std::vector<StoredCell> cells = (infinities || written_blobs || typed_numbers) && row
                                                  ? stored_cells(connection, table, key)
                                                  : std::vector<StoredCell>{};
        Statement statement(connection, row ? sql + key.where() : sql);
        for (std::size_t i = 0; i < written; ++i) {
            const ColumnInfo* column = column_named(columns, values[i].column);
            const StoredCell cell = i < cells.size() ? cells[i] : StoredCell{};
            const auto infinity = shown_infinity(*values[i].value);
            if (infinity && writes_infinity(column, cell.storage_class))
                statement.bind_double(*infinity);
            else if (const auto number = number_kept(*values[i].value, cell))
                bind_number(statement, *number);
            else
                bind_written(statement, *values[i].value, column, cell);
        }
        key.bind(statement);
        statement.run();
    });
}

void SqliteDriver::insert_row(const std::string& /*database*/, const std::string& table, Json data) {
    guards::check_insert_shape(data);
    std::vector<std::string> columns;
    std::vector<std::string> placeholders;
    std::vector<EditValue> values;
    for (const auto& [key, value] : data.items()) {
        columns.push_back(quoted_column(key));
        placeholders.emplace_back("?");
        values.push_back({key, &value});
    }
    execute_edit("INSERT INTO " + quoted_table(table) + " (" + text::join(columns, ", ") + ") VALUES (" +
                     text::join(placeholders, ", ") + ")",
                 table, values, std::nullopt);
}

void SqliteDriver::update_row(const std::string& /*database*/, const std::string& table, Json primary_key, Json data) {
    guards::check_update_shape(primary_key, data, /*apart=*/false);
    std::vector<EditValue> values;
    const auto set_list = assignments(data, values);
    key_values(primary_key, values);
    execute_edit("UPDATE " + quoted_table(table) + " SET " + text::join(set_list, ", ") + " WHERE ", table, values,
                 KeyedRow{set_list.size()});
}

void SqliteDriver::delete_row(const std::string& /*database*/, const std::string& table, Json primary_key) {
    guards::check_delete_shape(primary_key);
    std::vector<EditValue> values;
    key_values(primary_key, values);
    execute_edit("DELETE FROM " + quoted_table(table) + " WHERE ", table, values, KeyedRow{0});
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
