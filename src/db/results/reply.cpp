// The rows reply put together as pieces around the written rows, so a large
// result is never copied into one string.
#include "db/results/reply.hpp"

#include "json.hpp"

namespace ostrel_lib::db::results {

std::vector<std::string> reply_pieces(types::QueryResult&& result) {
    std::string head = "{\"columns\":" + dump_json(types::to_json(result.columns)) + ",\"rows\":";
    std::string tail = ",\"affectedRows\":" + std::to_string(result.affected_rows) +
                       ",\"executionTimeMs\":" + std::to_string(result.execution_time_ms) + '}';
    std::vector<std::string> pieces;
    pieces.reserve(result.rows_pieces.size() + 2);
    pieces.push_back(std::move(head));
    for (std::string& rows : result.rows_pieces) pieces.push_back(std::move(rows));
    pieces.push_back(std::move(tail));
    return pieces;
}

}  // namespace ostrel_lib::db::results
