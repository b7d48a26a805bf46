/*
 * Reads DynamoDB settings out of the general connection config, whose fields take on other
 * meanings here: the database is the region, the host an endpoint, and the connection string a
 * session token. The functions keep no state, and an endpoint or token that is not set comes back
 * as nullopt.
 */
#include "dynamodb_config.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <string_view>

namespace ostrel_lib::db::dynamodb {

namespace {

constexpr std::string_view kPublicServiceDomain = "amazonaws.com";

std::string_view trim_white_space(std::string_view text) {
    // Starting with begin past end means a text of white space alone leaves them so and gives an
    // empty view.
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

}  // namespace

std::string region(const types::ConnectionConfig& config) { return config.database.value_or(kDefaultRegion); }

std::optional<std::string> endpoint(const types::ConnectionConfig& config) {
    const std::string_view host = trim_white_space(config.host);
    if (host.empty() || host == kPublicServiceDomain) return std::nullopt;
    if (host.starts_with("http://") || host.starts_with("https://")) return std::string(host);
    const std::uint16_t port = config.port == 0 ? kLocalDefaultPort : config.port;
    return "http://" + std::string(host) + ":" + std::to_string(port);
}

std::optional<std::string> session_token(const types::ConnectionConfig& config) {
    if (!config.connection_string || config.connection_string->empty()) return std::nullopt;
    return config.connection_string;
}

}  // namespace ostrel_lib::db::dynamodb
