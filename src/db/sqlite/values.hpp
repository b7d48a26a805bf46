#pragma once
// SQLite result rows as JSON: the result columns, the cell values, and the
// byte count that stops a reply before it grows past what can be sent.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "json.hpp"
#include "db/sqlite/connection.hpp"
#include "db/records.hpp"

namespace ostrel_lib::db::sqlite {

inline constexpr std::uint64_t kMaxReplyBytes = 512ull * 1024 * 1024;
inline constexpr const char* kReplyTooLargeText =
    "the result is too large (over 512 MiB); add a LIMIT to the query to fetch fewer rows";

// Counts the JSON bytes of a reply while it is built.
class ReplyBudget {
public:
    // Throws AppError::database(kReplyTooLargeText) once the reply would pass
    // the limit, before the value that crosses it is built.
    void charge(std::uint64_t bytes);

private:
    std::uint64_t used_ = 0;
};

// The type name of a result column: derived from its declared type, or from
// the value in the current row when it has none (an expression).
std::string sqlite_type_name(sqlite3_stmt* stmt, int column);
// The columns of the current row; nullable true, primary key false.
std::vector<types::ColumnInfo> sqlite_result_columns(sqlite3_stmt* stmt);
// The current row in column order. `blob_columns` marks the columns whose
// type name is BLOB, whose text values are shown by their bytes.
Json sqlite_row_to_values(sqlite3_stmt* stmt, const std::vector<bool>& blob_columns, ReplyBudget& budget);

struct FetchedRows {
    std::vector<types::ColumnInfo> columns;  // from the first row seen
    std::vector<Json> rows;
    std::vector<bool> blob_columns;
    // Time spent building JSON, which the reported timings leave out.
    std::chrono::steady_clock::duration converting{};
};

// Steps the statement to its end, converting each row into `into`.
void fetch_rows(Statement& statement, FetchedRows& into, ReplyBudget& budget);

}  // namespace ostrel_lib::db::sqlite
