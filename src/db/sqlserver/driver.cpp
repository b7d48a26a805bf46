// SqlServerDriver: construction and the connection test.
#include "db/sqlserver/driver.hpp"

#include "db/sqlserver/options.hpp"
#include "db/sqlserver/values.hpp"

namespace ostrel_lib::db::sqlserver {

std::shared_ptr<SqlServerDriver> SqlServerDriver::connect(const types::ConnectionConfig& config) {
    tds::Settings settings = build_config(config);
    std::unique_ptr<tds::Client> first = create_client(settings);
    return std::make_shared<SqlServerDriver>(std::make_shared<ClientPool>(std::move(settings), std::move(first)));
}

void SqlServerDriver::test_connection() {
    PooledClient client = acquire();
    NoRows none;
    client.execute("SELECT 1", {}, none);
}

}  // namespace ostrel_lib::db::sqlserver
