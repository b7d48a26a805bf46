// MySqlDriver: the catalog and the table DDL text.
#include <algorithm>
#include <limits>

#include "db/mysql/driver.hpp"
#include "db/mysql/connection.hpp"

namespace ostrel_lib::db::mysql {

namespace {

// Answers catalog questions by running fixed INFORMATION_SCHEMA queries or SHOW statements on a
// session leased from the pool, then building plain structs from the JSON rows. Cells are read by
// position, so the order of each SELECT list and the indexes used further down must change
// together. The listings of databases, tables and columns first drop what known_tables_ holds for
// the same scope. Column reading takes a session rather than the pool, so code that already holds
// a session can use it without a second lease.
constexpr std::string_view kListTables =
    "SELECT TABLE_NAME, TABLE_TYPE, TABLE_ROWS FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ? "
    "ORDER BY TABLE_NAME";
// The fifth cell tells whether an insert may leave the column out: it has a default, counts up by
// itself or is generated. The comparison with the text 'NULL' is there because MariaDB reports a
// NULL default as that word, not as SQL NULL.
constexpr std::string_view kListColumns =
    "SELECT COLUMN_NAME, DATA_TYPE, IS_NULLABLE, COLUMN_KEY, IF((COLUMN_DEFAULT IS NOT NULL AND "
    "COLUMN_DEFAULT <> 'NULL') OR EXTRA LIKE '%auto_increment%' OR EXTRA LIKE '%GENERATED%', 'YES', 'NO') FROM "
    "INFORMATION_SCHEMA.COLUMNS WHERE "
    "TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION";
// KEY_COLUMN_USAGE lists primary and unique keys too, with a NULL referenced table, so that test
// leaves foreign keys alone. A key over two columns gives two rows.
constexpr std::string_view kListForeignKeys =
    "SELECT TABLE_NAME, COLUMN_NAME, REFERENCED_TABLE_NAME, REFERENCED_COLUMN_NAME FROM "
    "information_schema.KEY_COLUMN_USAGE WHERE TABLE_SCHEMA = ? AND REFERENCED_TABLE_NAME IS NOT NULL ORDER BY "
    "TABLE_NAME, COLUMN_NAME";

// Rows of a fixed catalog statement with text parameters.
std::vector<Json> catalog_rows(Session& session, std::string_view sql, std::initializer_list<std::string_view> texts) {
    MyParams params;
    for (std::string_view text : texts) params.text(std::string(text));
    JsonRows rows;
    session.fetch(sql, params, rows, /*keep_prepared=*/true);
    return rows.take_rows();
}

std::vector<Json> catalog_rows(const pool::Pool& pool, std::string_view sql,
                               std::initializer_list<std::string_view> texts) {
    pool::Lease lease = pool->acquire();
    return catalog_rows(lease.as<Session>(), sql, texts);
}

// For statements that take no parameters. The text goes to the server as it stands, so names
// inside it must already be quoted.
std::vector<Json> text_rows(const pool::Pool& pool, std::string_view sql) {
    JsonRows rows;
    pool::Lease lease = pool->acquire();
    lease.as<Session>().query(sql, rows);
    return rows.take_rows();
}

// A catalog text cell; NULL or unreadable counts as empty.
std::string text_at(const Json& row, std::size_t index) {
    if (index < row.size() && row[index].is_string()) return row[index].get<std::string>();
    return {};
}

// The server keeps TABLE_ROWS unsigned; shown as a signed count.
std::optional<std::int64_t> row_count_at(const Json& row, std::size_t index) {
    if (index >= row.size()) return std::nullopt;
    const Json& cell = row[index];
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The unsigned test has to come first, because is_number_integer() also holds for unsigned
    // cells and would turn a huge count negative. 18446744073709551615 is capped at
    // 9223372036854775807.
    if (cell.is_number_unsigned()) return static_cast<std::int64_t>(std::min(cell.get<std::uint64_t>(), kMax));
    if (cell.is_number_integer()) return cell.get<std::int64_t>();
    return std::nullopt;
}

}  // namespace

std::vector<ColumnInfo> table_columns(Session& session, const std::string& database, const std::string& table) {
    std::vector<ColumnInfo> columns;
    for (const Json& row : catalog_rows(session, kListColumns, {database, table})) {
        // A missing or unreadable IS_NULLABLE cell counts as nullable; a readable one must be
        // exactly YES.
        const bool nullable = row.size() < 3 || !row[2].is_string() || row[2].get<std::string>() == "YES";
        columns.push_back(
            {text_at(row, 0), text_at(row, 1), nullable, text_at(row, 3) == "PRI", text_at(row, 4) == "YES"});
    }
    return columns;
}

std::vector<std::string> MySqlDriver::list_databases() {
    known_tables_.forget_all();
    std::vector<std::string> names;
    for (const Json& row : text_rows(pool, "SHOW DATABASES")) {
        // Stricter than text_at: an unreadable name stops the listing instead of showing up as a
        // database with an empty name.
        if (row.empty() || !row[0].is_string())
            throw AppError::database("a database name in the server's listing is not valid UTF-8 text");
        names.push_back(row[0].get<std::string>());
    }
    return names;
}

std::vector<TableInfo> MySqlDriver::list_tables(const std::string& database) {
    known_tables_.forget_database(database);
    std::vector<TableInfo> tables;
    for (const Json& row : catalog_rows(pool, kListTables, {database}))
        tables.push_back({text_at(row, 0), text_at(row, 1), row_count_at(row, 2)});
    return tables;
}

std::vector<ColumnInfo> MySqlDriver::list_columns(const std::string& database, const std::string& table) {
    known_tables_.forget(database, table);
    // The lease is a named local so that the session stays held until table_columns has read its
    // rows.
    pool::Lease lease = pool->acquire();
    return table_columns(lease.as<Session>(), database, table);
}

std::vector<ForeignKey> MySqlDriver::list_foreign_keys(const std::string& database) {
    std::vector<ForeignKey> keys;
    for (const Json& row : catalog_rows(pool, kListForeignKeys, {database}))
        keys.push_back({text_at(row, 0), text_at(row, 1), text_at(row, 2), text_at(row, 3)});
    return keys;
}

std::string MySqlDriver::get_table_ddl(const std::string& database, const std::string& table) {
    // A table name cannot be bound as a statement parameter, so it is written into the text
    // through qualified().
    const std::string sql = "SHOW CREATE TABLE " + qualified(database, table);
    std::vector<Json> rows = text_rows(pool, sql);
    if (rows.empty()) throw AppError::database("no rows returned by a query that expected to return at least one row");
    // The first cell is the table's name and the second its CREATE statement.
    if (rows[0].size() < 2 || !rows[0][1].is_string())
        throw AppError::database("the server's CREATE statement is not valid UTF-8 text");
    return rows[0][1].get<std::string>();
}

}  // namespace ostrel_lib::db::mysql
