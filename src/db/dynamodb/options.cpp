// The region, endpoint and credentials of a saved DynamoDB connection.
#include "db/dynamodb/options.hpp"

#include <string_view>

#include "db/text/text.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

// Each function here derives one client setting from the saved connection alone and keeps no
// state, so they can be called in any order; generic fields are reused, the database as region and
// the connection string as session token.
constexpr std::string_view kPublicServiceDomain = "amazonaws.com";

}  // namespace

std::string region(const types::ConnectionConfig& config) { return config.database.value_or(kDefaultRegion); }

std::optional<std::string> endpoint(const types::ConnectionConfig& config) {
    const std::string_view host = text::trim_unicode_white_space(config.host);
    if (host.empty() || host == kPublicServiceDomain) return std::nullopt;
    // The saved port is not consulted here, so a URL needing one must carry it itself.
    if (host.starts_with("http://") || host.starts_with("https://")) return std::string(host);
    const std::uint16_t port = config.port == 0 ? kLocalDefaultPort : config.port;
    return "http://" + std::string(host) + ":" + std::to_string(port);
}

std::optional<std::string> session_token(const types::ConnectionConfig& config) {
    if (!config.connection_string || config.connection_string->empty()) return std::nullopt;
    return config.connection_string;
}

}  // namespace ostrel_lib::db::dynamodb
