#pragma once
// How a SQL Server connection is encrypted, derived from a saved connection.
#include <cstdint>
#include <optional>
#include <string>

#include "db/records.hpp"

namespace ostrel_lib::db::sqlserver {

// The pre-login encryption levels, valued as the TDS pre-login packet sends them.
enum class EncryptionLevel : std::uint8_t {
    Off = 0x00,           // only the login is encrypted
    NotSupported = 0x02,  // nothing is encrypted
    Required = 0x03,      // the whole connection, or no connection at all
};

// "off", "required" or "mandatory" exactly; anything else (also "optional",
// the reading of an absent value) gives no encryption.
EncryptionLevel encryption_level(const std::optional<std::string>& encrypt);

// Where encryption is used the server's certificate is validated unless the
// saved connection says trustServerCertificate true.
bool accepts_unvalidated_certificate(const types::ConnectionConfig& config);

}  // namespace ostrel_lib::db::sqlserver
