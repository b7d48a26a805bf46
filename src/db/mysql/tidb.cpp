/*
 * Puts TiDB on top of the MySQL driver: each connect calls MySqlDriver::connect first and wraps
 * its result in a shared TiDbDriver, one of them with given pool settings and CA file.
 */
#include "db/mysql/tidb.hpp"

namespace ostrel_lib::db::tidb {

std::shared_ptr<TiDbDriver> TiDbDriver::connect(const types::ConnectionConfig& config) {
    return std::make_shared<TiDbDriver>(mysql::MySqlDriver::connect(config));
}

std::shared_ptr<TiDbDriver> TiDbDriver::connect(const types::ConnectionConfig& config,
                                                    const pool::Settings& settings, std::string trusted_ca_file) {
    return std::make_shared<TiDbDriver>(mysql::MySqlDriver::connect(config, settings, std::move(trusted_ca_file)));
}

}  // namespace ostrel_lib::db::tidb
