#pragma once
// The SQL Server driver over our own TDS client, with its pool of five
// logged-in clients.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/driver.hpp"
#include "db/free_queries/free_queries.hpp"
#include "db/sqlserver/connection.hpp"

namespace ostrel_lib::db::sqlserver {

// Base words `add_column` and `modify_column` accept, in stored order.
extern const std::vector<std::string_view> SQLSERVER_DATA_TYPES;

// The columns of the table's primary key in key order, read on the caller's
// client; none without one.
std::vector<std::string> primary_key_columns(PooledClient& client, const std::string& database,
                                             const std::string& table);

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
    pool::Pool pool_;
    Limits limits_;
};

}  // namespace ostrel_lib::db::sqlserver
