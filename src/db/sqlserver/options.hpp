#pragma once
// A saved connection turned into the settings of one TDS login.
#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlserver/tds/client.hpp"
#include "db/types/records.hpp"

namespace ostrel_lib::db::sqlserver {

// The pre-login encryption levels, valued as the TDS pre-login packet sends them.
enum class EncryptionLevel : std::uint8_t {
    Off = 0x00,       // the login under TLS; the whole connection when the server requires it
    Required = 0x03,  // the whole connection, or no connection at all
};

// "required" or "mandatory" exactly encrypt the whole connection; anything
// else ("off", "optional", the reading of an absent value, unknown texts)
// still encrypts the login, so a password never travels in clear.
EncryptionLevel encryption_level(const std::optional<std::string>& encrypt);

// Where encryption is used the server's certificate is validated unless the
// saved connection says trustServerCertificate true.
bool accepts_unvalidated_certificate(const types::ConnectionConfig& config);

// Host and port as given; database, instance and application name only when
// present and not empty.
tds::Settings build_config(const types::ConnectionConfig& config);

}  // namespace ostrel_lib::db::sqlserver
