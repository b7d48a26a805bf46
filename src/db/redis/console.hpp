#pragma once
// The Redis console: a command line split into its words as the command-line
// client splits it, and a command's reply shown as columns and rows.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/types/records.hpp"
#include "db/redis/resp/value.hpp"
#include "json.hpp"

namespace ostrel_lib::db::redis {

// The words of a console line as the command-line client reads them;
// refuses (InvalidInput) a line the client refuses: a quote left open, or a
// closing quote followed by anything but white space.
std::vector<std::string> split_command_line(std::string_view text);
// The columns and the rows as JSON text, in the pieces it was written in
// (their concatenation is the rows' array), each element written straight
// from the reply.
std::pair<std::vector<types::ColumnInfo>, std::vector<std::string>> redis_value_to_query_result(resp::Value value);
Json redis_value_to_json(const resp::Value& value);

}  // namespace ostrel_lib::db::redis
