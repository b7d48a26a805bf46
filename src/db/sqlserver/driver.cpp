// SqlServerDriver: construction and the connection test.
#include "db/sqlserver/driver.hpp"

#include "db/sqlserver/options.hpp"
#include "db/sqlserver/values.hpp"

namespace ostrel_lib::db::sqlserver {

std::shared_ptr<SqlServerDriver> SqlServerDriver::connect(const types::ConnectionConfig& config) {
    return connect(config, Limits{});
}

std::shared_ptr<SqlServerDriver> SqlServerDriver::connect(const types::ConnectionConfig& config, const Limits& limits) {
    // The pool is opened before the driver is constructed, so a login that throws leaves no driver
    // behind.
    return std::make_shared<SqlServerDriver>(open_clients(build_config(config), limits), limits);
}

void SqlServerDriver::test_connection() {
    PooledClient client = acquire();
    NoRows none;
    // Success is simply returning: a TDS error leaves as AppError, and the client's destructor
    // ends the checkout either way.
    client.execute("SELECT 1", {}, none);
}

}  // namespace ostrel_lib::db::sqlserver
