#pragma once
// A saved connection turned into the options of one MySQL-protocol
// connection: where, as whom, and which TLS mode.
#include <cstdint>
#include <optional>
#include <string>

#include "db/types/records.hpp"

namespace ostrel_lib::db::mysql {

enum class TlsMode { Disabled, Preferred, Required, VerifyCa, VerifyIdentity };

// Exact, case-sensitive; absent or unknown texts give Preferred.
TlsMode tls_mode(const std::optional<std::string>& ssl_mode);

struct ConnectOptions {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;  // empty: the session starts without a current database
    TlsMode tls = TlsMode::Preferred;
    std::string trusted_ca_file;  // empty: the TLS library's default trust store
};

// Throws InvalidInput when a field holds a NUL, which the client library
// would silently cut.
ConnectOptions connect_options(const types::ConnectionConfig& config, std::string trusted_ca_file = {});

}  // namespace ostrel_lib::db::mysql
