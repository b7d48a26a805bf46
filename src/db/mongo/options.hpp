#pragma once
// The MongoDB connection URL derived from a saved connection.
#include <string>
#include <string_view>

#include "db/types/records.hpp"

namespace ostrel_lib::db::mongo {

// Escapes the bytes that would end or split a URL's user part: space and
// # % / : ? @ [ ] become "%" and two upper-case hex digits; all else is kept.
std::string percent_encode(std::string_view text);

// The connection string as given when it is not blank; otherwise
// mongodb://user:password@host:port, or mongodb://host:port without a user.
std::string connection_url(const types::ConnectionConfig& config);

}  // namespace ostrel_lib::db::mongo
