#pragma once
// Where a DynamoDB client sends its requests and as whom, derived from a
// saved connection without contacting the service.
#include <optional>
#include <string>

#include "db/types/records.hpp"

namespace ostrel_lib::db::dynamodb {

inline constexpr const char* kDefaultRegion = "us-east-1";
inline constexpr std::uint16_t kLocalDefaultPort = 8000;

// The saved database when present (even empty), else us-east-1.
std::string region(const types::ConnectionConfig& config);

// None for the service's own endpoint (an empty host, or the public service
// domain itself); a host with an http:// or https:// scheme as it stands;
// else http://host:port, port 0 read as 8000.
std::optional<std::string> endpoint(const types::ConnectionConfig& config);

// The temporary-credentials token: the connection string when non-empty.
std::optional<std::string> session_token(const types::ConnectionConfig& config);

}  // namespace ostrel_lib::db::dynamodb
