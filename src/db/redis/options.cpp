// The URL, credentials and database index of a saved Redis connection, with
// an index written into the URL dropped for the saved one.
#include "db/redis/options.hpp"

#include <string_view>

#include "db/text/text.hpp"

namespace ostrel_lib::db::redis {

namespace {

bool all_ascii_digits(std::string_view text) {
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// An index written into the URL ("redis://host/3") is dropped: the saved
// connection's database alone chooses the index.
std::string url_without_index(std::string_view url) {
    const auto slash = url.rfind('/');
    if (slash == std::string_view::npos) return std::string(url);
    const std::string_view after = url.substr(slash + 1);
    if (after.empty() || !all_ascii_digits(after)) return std::string(url);
    return std::string(url.substr(0, slash));
}

}  // namespace

std::optional<std::uint8_t> read_db_index(const std::optional<std::string>& database) {
    if (!database) return std::nullopt;
    std::string_view digits = *database;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !all_ascii_digits(digits)) return std::nullopt;
    unsigned value = 0;
    for (char ch : digits) {
        value = value * 10 + static_cast<unsigned>(ch - '0');
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

std::uint8_t parse_db_index(const std::optional<std::string>& database) { return read_db_index(database).value_or(0); }

RedisSettings derive_settings(const types::ConnectionConfig& config) {
    RedisSettings settings;
    settings.db_index = parse_db_index(config.database);
    const std::string_view given = config.connection_string ? text::trim_unicode_white_space(*config.connection_string)
                                                            : "";
    if (!given.empty()) {
        settings.base_url = url_without_index(given);
        return settings;
    }
    settings.base_url = "redis://" + config.host + ":" + std::to_string(config.port);
    settings.username = config.username;
    settings.password = config.password;
    return settings;
}

std::string client_url(const RedisSettings& settings) {
    return settings.base_url + "/" + std::to_string(settings.db_index);
}

}  // namespace ostrel_lib::db::redis
