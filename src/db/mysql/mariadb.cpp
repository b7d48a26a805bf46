/*
 * Both overloads open a MySqlDriver first and wrap the result, so a connect that throws leaves no
 * MariaDbDriver behind.
 */
#include "db/mysql/mariadb.hpp"

namespace ostrel_lib::db::mariadb {

std::shared_ptr<MariaDbDriver> MariaDbDriver::connect(const types::ConnectionConfig& config) {
    return std::make_shared<MariaDbDriver>(mysql::MySqlDriver::connect(config));
}

std::shared_ptr<MariaDbDriver> MariaDbDriver::connect(const types::ConnectionConfig& config,
                                                    const pool::Settings& settings, std::string trusted_ca_file) {
    // The path is this function's own copy, so moving it spares a second one.
    return std::make_shared<MariaDbDriver>(mysql::MySqlDriver::connect(config, settings, std::move(trusted_ca_file)));
}

}  // namespace ostrel_lib::db::mariadb
