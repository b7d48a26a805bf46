// The TDS login settings of a saved connection, with its encryption level.
#include "db/sqlserver/options.hpp"

#include <string_view>

namespace ostrel_lib::db::sqlserver {

// Turns the texts and flags of a saved connection into the settings a TDS login takes.
// build_config copies the fields over and leaves the two security choices to its helpers. The
// encryption text is compared exactly, so "Required" with a capital falls to Off just as an absent
// value does.
EncryptionLevel encryption_level(const std::optional<std::string>& encrypt) {
    const std::string_view level = encrypt ? std::string_view(*encrypt) : std::string_view("optional");
    if (level == "required" || level == "mandatory") return EncryptionLevel::Required;
    return EncryptionLevel::Off;
}

bool accepts_unvalidated_certificate(const types::ConnectionConfig& config) {
    return config.trust_server_certificate.value_or(false);
}

tds::Settings build_config(const types::ConnectionConfig& config) {
    // Absent and empty texts come out the same here, so the login needs only one test:
    // build_login7 puts its default application name wherever app_name is empty.
    auto non_empty = [](const std::optional<std::string>& text) { return text ? *text : std::string(); };
    tds::Settings settings;
    settings.host = config.host;
    settings.port = config.port;
    settings.user = config.username;
    settings.password = config.password;
    settings.database = non_empty(config.database);
    settings.instance = non_empty(config.instance_name);
    settings.app_name = non_empty(config.app_name);
    settings.encryption = encryption_level(config.encrypt) == EncryptionLevel::Required ? tds::Encryption::Required
                                                                                        : tds::Encryption::Off;
    settings.trust_server_certificate = accepts_unvalidated_certificate(config);
    return settings;
}

}  // namespace ostrel_lib::db::sqlserver
