// MySqlDriver: construction and the connection test.
#include "db/mysql/driver.hpp"

#include "db/mysql/connection.hpp"
#include "db/mysql/options.hpp"

namespace ostrel_lib::db::mysql {

std::shared_ptr<MySqlDriver> MySqlDriver::connect(const types::ConnectionConfig& config) {
    return connect(config, pool::Settings{});
}

std::shared_ptr<MySqlDriver> MySqlDriver::connect(const types::ConnectionConfig& config, const pool::Settings& settings,
                                                  std::string trusted_ca_file) {
    ConnectOptions options = connect_options(config, std::move(trusted_ca_file));
    pool::Opener opener = [options, settings](pool::Clock::time_point deadline) -> std::unique_ptr<pool::Connection> {
        return Session::open(options, deadline, settings);
    };
    return std::make_shared<MySqlDriver>(pool::open_pool(std::move(opener), settings));
}

void MySqlDriver::test_connection() {
    pool::Lease lease = pool->acquire();
    // A server whose session set-up answered more than its packet said
    // leaves this answer out of step, unread until a limit ends it.
    lease.for_connection_test();
    lease.as<Session>().run("SELECT 1");
}

}  // namespace ostrel_lib::db::mysql
