#pragma once
// MariaDB connections: the MySQL driver under a kind of their own.
#include <memory>

#include "db/mysql/wrapper.hpp"

namespace ostrel_lib::db::mariadb {

class MariaDbDriver final : public mysql::ForwardingDriver {
public:
    using ForwardingDriver::ForwardingDriver;

    // The saved connection reaches MySqlDriver::connect unchanged; its error
    // is this driver's error.
    static std::shared_ptr<MariaDbDriver> connect(const types::ConnectionConfig& config);
    static std::shared_ptr<MariaDbDriver> connect(const types::ConnectionConfig& config,
                                                 const pool::Settings& settings, std::string trusted_ca_file = {});
};

}  // namespace ostrel_lib::db::mariadb
