#pragma once
// A saved connection turned into the options of one libpq connection.
#include <string>
#include <utility>
#include <vector>

#include "db/types/records.hpp"

namespace ostrel_lib::db::postgres {

// The libpq keyword/value pairs of one connection, every one set explicitly
// so that nothing of the environment but the seeds read at start applies.
struct ConnectOptions {
    std::vector<std::pair<std::string, std::string>> keywords;  // without host/hostaddr
    std::string host;                                           // as configured
    bool socket_directory = false;                              // host names a directory
    bool tls_required = false;                                  // "require", "verify-ca", "verify-full"
};

ConnectOptions build_connect_options(const types::ConnectionConfig& config);

}  // namespace ostrel_lib::db::postgres
