#pragma once
// The SQL Server driver over our own TDS client, with its pool of five
// logged-in clients.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/sql/known_tables.hpp"
#include "db/sqlserver/connection.hpp"

namespace ostrel_lib::db::sqlserver {

// Base words `add_column` and `modify_column` accept, in stored order.
extern const std::vector<std::string_view> SQLSERVER_DATA_TYPES;

class TableRows;

// The columns of the table's primary key in key order, read on the caller's
// client; none without one.
std::vector<std::string> primary_key_columns(PooledClient& client, const std::string& database,
                                             const std::string& table);
// The table's columns with their catalog types and flags, read on the
// caller's client; the same listing as a statement that can follow another
// in one request (the table's name in it as a literal), and its reading.
std::vector<ColumnInfo> table_columns(PooledClient& client, const std::string& database, const std::string& table);
std::string column_listing_sql(const std::string& database, const std::string& table);
std::vector<ColumnInfo> listed_columns(const TableRows& rows);

// What a page needs of its table, kept between pages: the key's columns in
// key order, and the columns with their flags and the catalog types filter
// values are read as.
struct PageFacts {
    std::vector<std::string> key;
    std::vector<ColumnInfo> columns;
};

class SqlServerDriver : public DatabaseDriver {
public:
    // Logs in once before the driver exists; that client waits in the pool.
    static std::shared_ptr<SqlServerDriver> connect(const types::ConnectionConfig& config);
    static std::shared_ptr<SqlServerDriver> connect(const types::ConnectionConfig& config, const Limits& limits);

    SqlServerDriver(pool::Pool pool, const Limits& limits) : pool_(std::move(pool)), limits_(limits) {}

    PooledClient acquire() { return PooledClient(pool_->acquire(), limits_.request_timeout); }
    const pool::PoolCore& pool() const { return *pool_; }

    OSTREL_DRIVER_OPERATIONS
    bool keeps_exact_numbers() const override { return true; }

private:
    // A page by the facts kept of its table, with the column listing in the
    // same request (none when the page failed on them and the link still
    // holds); and a page that reads them first.
    std::optional<QueryResult> kept_facts_page(const std::string& database, const std::string& table,
                                               std::uint32_t limit, std::uint32_t offset,
                                               const std::vector<FilterCondition>& filters, const PageFacts& facts,
                                               std::uint64_t read_at);
    QueryResult first_page(const std::string& database, const std::string& table, std::uint32_t limit,
                           std::uint32_t offset, const std::vector<FilterCondition>& filters, std::uint64_t read_at);

    pool::Pool pool_;
    Limits limits_;
    sql::KnownTables<PageFacts> known_tables_;
};

}  // namespace ostrel_lib::db::sqlserver
