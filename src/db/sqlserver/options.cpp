#include "db/sqlserver/options.hpp"

#include <string_view>

namespace ostrel_lib::db::sqlserver {

EncryptionLevel encryption_level(const std::optional<std::string>& encrypt) {
    const std::string_view level = encrypt ? std::string_view(*encrypt) : std::string_view("optional");
    if (level == "off") return EncryptionLevel::Off;
    if (level == "required" || level == "mandatory") return EncryptionLevel::Required;
    return EncryptionLevel::NotSupported;
}

bool accepts_unvalidated_certificate(const types::ConnectionConfig& config) {
    return config.trust_server_certificate.value_or(false);
}

}  // namespace ostrel_lib::db::sqlserver
