#pragma once
// Redis URLs: "redis://" or "rediss://", optional user information, host,
// port and database path. Descriptions of a bad URL never quote the URL, so a
// password written into it cannot reach a message.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel_lib::db::redis {

struct UrlError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ParsedUrl {
    bool tls = false;
    std::string host;
    std::uint16_t port = 6379;
    std::string username;  // percent-decoded
    std::string password;  // percent-decoded
    bool has_password = false;
    std::uint32_t db = 0;
};

ParsedUrl parse_url(std::string_view url);  // throws UrlError

// Letters, digits and "-._~" kept, every other byte as %XX.
std::string percent_encode_userinfo(std::string_view text);

}  // namespace ostrel_lib::db::redis
