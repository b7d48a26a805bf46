#pragma once
// The SQLite driver: one local database file (or one in-memory database)
// behind the pool of five connections every SQL driver uses.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver.hpp"
#include "db/pool.hpp"
#include "db/sql_text.hpp"
#include "db/sqlite/connection.hpp"
#include "db/records.hpp"

namespace ostrel_lib::db::sqlite {

// Base type words that add_column accepts.
extern const std::vector<std::string_view> DATA_TYPES;

// A name in SQLite's double quotes, any double quote inside it doubled.
std::string quoted_name(std::string_view name);

// Binds one JSON value as the statement's next parameter, by its JSON kind.
void bind_value(Statement& statement, const Json& value);

// The columns of a validated table name with their nullable and key flags,
// read on a connection the caller holds.
std::vector<ColumnInfo> table_columns(SqliteConnection& connection, const std::string& table);

class SqliteDriver final : public DatabaseDriver {
public:
    static std::shared_ptr<SqliteDriver> connect(const types::ConnectionConfig& config);
    static std::shared_ptr<SqliteDriver> connect(const types::ConnectionConfig& config, pool::Settings settings);
    ~SqliteDriver() override;

    void test_connection() override;
    QueryResult execute_query(const std::string& query, const std::optional<std::string>& database) override;
    std::vector<std::string> list_databases() override;
    std::vector<TableInfo> list_tables(const std::string& database) override;
    std::vector<ColumnInfo> list_columns(const std::string& database, const std::string& table) override;
    QueryResult get_rows(const std::string& database, const std::string& table, std::uint32_t limit,
                         std::uint32_t offset, const std::vector<FilterCondition>& filters) override;
    void insert_row(const std::string& database, const std::string& table, Json data) override;
    void update_row(const std::string& database, const std::string& table, Json primary_key, Json data) override;
    void delete_row(const std::string& database, const std::string& table, Json primary_key) override;
    std::string get_table_ddl(const std::string& database, const std::string& table) override;
    std::vector<ForeignKey> list_foreign_keys(const std::string& database) override;
    void add_column(const std::string& database, const std::string& table, const std::string& column,
                    const std::string& data_type, bool nullable,
                    const std::optional<std::string>& default_value) override;
    void drop_column(const std::string& database, const std::string& table, const std::string& column) override;
    void rename_column(const std::string& database, const std::string& table, const std::string& old_name,
                       const std::string& new_name) override;
    void modify_column(const std::string& database, const std::string& table, const std::string& column,
                       const std::string& new_data_type, bool nullable,
                       const std::optional<std::string>& default_value) override;

private:
    SqliteDriver(std::string db_path, std::unique_ptr<SqliteConnection> memory_keeper, pool::Pool pool);

    // Runs one statement built by the driver with `values` bound in order.
    void execute_bound(std::string_view sql, const std::vector<const Json*>& values);

    std::string db_path_;
    // An in-memory database lives while one connection to it is open; this
    // one is never lent, so idle and lifetime closing of the pooled ones
    // cannot take the data with them.
    std::unique_ptr<SqliteConnection> memory_keeper_;
    pool::Pool pool_;
};

}  // namespace ostrel_lib::db::sqlite
