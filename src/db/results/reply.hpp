#pragma once
// The reply of a command that answers rows: its size budget, and its JSON
// text assembled from pieces around the rows already written.
#include <cstdint>
#include <string>
#include <vector>

#include "db/types/records.hpp"

namespace ostrel_lib::db::results {

// Replies beyond this stop with a database error instead of exhausting memory.
inline constexpr std::uint64_t kReplyLimitBytes = 512ull * 1024 * 1024;
inline constexpr const char* kReplyTooLargeText =
    "the result is too large (over 512 MiB); add a LIMIT to the query to fetch fewer rows";

// The reply of get_rows and execute_query as JSON text pieces in key order
// (columns, the rows' pieces, affectedRows, executionTimeMs); the rows text is
// moved in, never copied.
std::vector<std::string> reply_pieces(types::QueryResult&& result);

}  // namespace ostrel_lib::db::results
