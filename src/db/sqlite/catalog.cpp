// The catalog: the file as the one database, its tables and views, their
// columns and foreign keys, and the stored DDL.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

#include "db/sqlite/driver.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

// Reads a cell as text; a negative index, which column_index gives for a missing column, and a
// NULL cell both come back as an empty string. The length is asked for after sqlite3_column_text,
// since that call may convert the cell, and it keeps text with embedded NUL bytes whole.
std::string column_text(sqlite3_stmt* stmt, int column) {
    if (column < 0) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text) return {};
    return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
}

// An integer cell, or none when the cell holds anything else.
std::optional<std::int64_t> column_integer(sqlite3_stmt* stmt, int column) {
    // The type is checked first because sqlite3_column_int64 would turn NULL or non-numeric text
    // into 0, which callers could not tell from a real 0.
    if (column < 0 || sqlite3_column_type(stmt, column) != SQLITE_INTEGER) return std::nullopt;
    return sqlite3_column_int64(stmt, column);
}

int column_index(sqlite3_stmt* stmt, std::string_view name) {
    const int count = sqlite3_column_count(stmt);
    for (int i = 0; i < count; ++i) {
        const char* column = sqlite3_column_name(stmt, i);
        if (column && name == column) return i;
    }
    return -1;
}

// Only a to z change; the bytes of non-ASCII characters pass through, whatever the locale.
std::string upper_ascii(std::string text) {
    for (char& ch : text)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return text;
}

std::vector<std::string> fetch_names(SqliteConnection& connection, std::string_view sql) {
    Statement statement(connection, sql);
    std::vector<std::string> names;
    while (statement.step()) names.push_back(column_text(statement.get(), 0));
    return names;
}

std::vector<ForeignKey> foreign_keys_of(SqliteConnection& connection, const std::string& table) {
    Statement statement(connection, "PRAGMA foreign_key_list(" + quoted_name(table) + ")");
    sqlite3_stmt* stmt = statement.get();
    const int referenced_table = column_index(stmt, "table");
    const int from = column_index(stmt, "from");
    const int to = column_index(stmt, "to");
    std::vector<ForeignKey> keys;
    while (statement.step()) {
        std::string parent = column_text(stmt, referenced_table);
        if (parent.empty()) continue;
        // A key over several columns gives one entry per column pair. When the declaration names
        // no parent column, as in "REFERENCES parent", SQLite reports "to" as NULL and the last
        // field is empty.
        keys.push_back({table, column_text(stmt, from), std::move(parent), column_text(stmt, to)});
    }
    return keys;
}

// A table's only key column, of type INTEGER, names the rowid: an insert that
// leaves it out gets the next one.
void mark_rowid_key(std::vector<ColumnInfo>& columns) {
    ColumnInfo* key = nullptr;
    for (ColumnInfo& column : columns) {
        if (!column.is_primary_key) continue;
        // A second key column means a composite key, which never names the rowid, so no column is
        // marked.
        if (key != nullptr) return;
        key = &column;
    }
    // The declared type must be exactly INTEGER, in any case: "integer" matches, "INT" does not.
    if (key != nullptr && upper_ascii(key->data_type) == "INTEGER") key->has_default = true;
}

}  // namespace

std::vector<std::string> SqliteDriver::list_databases() { return {db_path_}; }

std::vector<TableInfo> SqliteDriver::list_tables(const std::string& /*database*/) {
    auto lease = pool_->acquire();
    // The lease is declared before the statement, so the statement is finalized before the lease
    // ends.
    Statement statement(lease.as<SqliteConnection>(),
                        "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') ORDER BY name");
    std::vector<TableInfo> tables;
    while (statement.step())
        tables.push_back({column_text(statement.get(), 0), upper_ascii(column_text(statement.get(), 1)), std::nullopt});
    return tables;
}

std::vector<ColumnInfo> SqliteDriver::list_columns(const std::string& /*database*/, const std::string& table) {
    sql::validate_identifier(table, "table");
    auto lease = pool_->acquire();
    return table_columns(lease.as<SqliteConnection>(), table);
}

std::vector<ColumnInfo> table_columns(SqliteConnection& connection, const std::string& table) {
    return table_shape(connection, table).columns;
}

TableShape table_shape(SqliteConnection& connection, const std::string& table) {
    Statement statement(connection, "PRAGMA table_info(" + quoted_name(table) + ")");
    sqlite3_stmt* stmt = statement.get();
    const int name = column_index(stmt, "name");
    const int type = column_index(stmt, "type");
    const int notnull = column_index(stmt, "notnull");
    const int pk = column_index(stmt, "pk");
    const int default_value = column_index(stmt, "dflt_value");
    std::vector<ColumnInfo> columns;
    // pk is the column's place in the key, counted from 1.
    std::vector<std::pair<std::int64_t, std::string>> key;
    while (statement.step()) {
        const auto not_null = column_integer(stmt, notnull);
        const auto key_position = column_integer(stmt, pk);
        if (key_position && *key_position > 0) key.emplace_back(*key_position, column_text(stmt, name));
        // DEFAULT NULL is stated as the text NULL: the user fills such a column.
        const bool has_default = sqlite3_column_type(stmt, default_value) != SQLITE_NULL &&
                                 upper_ascii(column_text(stmt, default_value)) != "NULL";
        columns.push_back({column_text(stmt, name), column_text(stmt, type), !(not_null && *not_null != 0),
                           key_position && *key_position > 0, has_default});
    }
    // Must run before the columns are moved into the shape below.
    mark_rowid_key(columns);
    // Rows arrive in column order, not key order. For columns a, b with PRIMARY KEY (b, a), the
    // pairs are (2, a), (1, b); sorting by position gives b, a.
    std::sort(key.begin(), key.end());
    TableShape shape{std::move(columns), {}};
    for (auto& [position, column] : key) shape.key.push_back(std::move(column));
    return shape;
}

std::vector<ForeignKey> SqliteDriver::list_foreign_keys(const std::string& /*database*/) {
    std::vector<std::string> tables;
    {
        // This lease ends with the block, so the loop below, which takes one per table, never
        // holds two at once.
        auto lease = pool_->acquire();
        tables = fetch_names(lease.as<SqliteConnection>(),
                             "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name");
    }
    std::vector<ForeignKey> keys;
    for (const auto& table : tables) {
        // A table whose name cannot be quoted safely, or whose listing
        // fails, is left out rather than failing the whole diagram.
        try {
            sql::validate_identifier(table, "table");
        } catch (const AppError&) {
            continue;
        }
        // Taken outside the try: a failure to get a connection ends the whole listing, while a
        // failure to read one table skips just that table.
        auto lease = pool_->acquire();
        try {
            auto found = foreign_keys_of(lease.as<SqliteConnection>(), table);
            keys.insert(keys.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        } catch (const AppError&) {
        }
    }
    return keys;
}

std::string SqliteDriver::get_table_ddl(const std::string& /*database*/, const std::string& table) {
    auto lease = pool_->acquire();
    Statement statement(lease.as<SqliteConnection>(), "SELECT sql FROM sqlite_master WHERE type='table' AND name = ?1");
    // Bound as a value, the name needs no quoting or validation here. The comparison is
    // case-sensitive, and a view's name ends in the error below.
    statement.bind_text(table);
    if (statement.step() && sqlite3_column_type(statement.get(), 0) != SQLITE_NULL)
        return column_text(statement.get(), 0) + ";";
    throw AppError::invalid_input("Table '" + table + "' not found");
}

}  // namespace ostrel_lib::db::sqlite
