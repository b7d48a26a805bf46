/*
 * Turns a saved connection into the settings and the final URL for a Redis client. derive_settings
 * reads the database index, then takes either the connection string or the separate host, port and
 * login fields. client_url later joins the base URL and the index, so the base must carry no index
 * of its own.
 */
#include "redis_config.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <string_view>

namespace ostrel_lib::db::redis {

namespace {

std::string_view trim_white_space(std::string_view text) {
    // Starts as an empty range, end before begin; text of white space alone never changes it and
    // gives an empty view.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (u_isUWhiteSpace(static_cast<UChar32>(types::next_code_point(text, pos)))) continue;
        begin = std::min(begin, start);
        end = pos;
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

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

// A missing, empty, signed-negative or non-numeric name falls back to index 0 instead of failing;
// "+3" gives 3.
std::uint8_t parse_db_index(const std::optional<std::string>& database) {
    if (!database) return 0;
    std::string_view digits = *database;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !all_ascii_digits(digits)) return 0;
    unsigned value = 0;
    for (char ch : digits) {
        value = value * 10 + static_cast<unsigned>(ch - '0');
        // Checked after each digit, so a long number cannot overflow: "300" passes 3 and 30, then
        // stops at 300 and gives 0.
        if (value > 255) return 0;
    }
    return static_cast<std::uint8_t>(value);
}

RedisSettings derive_settings(const types::ConnectionConfig& config) {
    RedisSettings settings;
    settings.db_index = parse_db_index(config.database);
    const std::string_view given = config.connection_string ? trim_white_space(*config.connection_string) : "";
    // A connection string wins outright: the host, port, username and password fields are not
    // read.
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
