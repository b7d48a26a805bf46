#pragma once
// What a Redis connection is made of, derived from a saved connection without
// contacting the server: the URL without its database index, the credentials
// kept apart from it, and the index itself.
#include <cstdint>
#include <optional>
#include <string>

#include "db/types/records.hpp"

namespace ostrel_lib::db::redis {

struct RedisSettings {
    std::string base_url;
    std::string username;  // empty when the URL carries the credentials
    std::string password;
    std::uint8_t db_index = 0;
};

// An optional "+" and decimal digits up to 255; anything else, or nothing, is 0.
std::uint8_t parse_db_index(const std::optional<std::string>& database);
// The same reading, with no index told apart from the index 0.
std::optional<std::uint8_t> read_db_index(const std::optional<std::string>& database);

RedisSettings derive_settings(const types::ConnectionConfig& config);

// "{base_url}/{db_index}": the text the Redis client checks when the driver is built.
std::string client_url(const RedisSettings& settings);

}  // namespace ostrel_lib::db::redis
