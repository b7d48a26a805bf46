#pragma once
// Result columns and cell values of the PostgreSQL driver. Results arrive as
// text; each cell is read by its column's type, and any value that does not
// fit the type's JSON form is shown as the server's own text.
#include <libpq-fe.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "db/postgres/connection.hpp"
#include "db/records.hpp"

namespace ostrel_lib::db::postgres {

// Replies beyond this stop with a Database error instead of exhausting memory.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{512} * 1024 * 1024;
inline constexpr const char* kResultTooLarge =
    "the result is too large (over 512 MiB); add a LIMIT to the query to fetch fewer rows";

enum class CellKind { Int, Float4, Float8, Numeric, Bool, Json, Uuid, Date, Time, Timestamp, Timestamptz, Bytea, Text };

// "INT4", "TEXT[]", ...; empty for types that are not built in.
std::string_view builtin_type_name(Oid oid);
CellKind cell_kind(Oid oid);

// One cell from its text form (NUL-terminated, as libpq gives it).
Json postgres_cell(CellKind kind, const char* text, std::size_t length);

// The rows of one streamed statement, converted as they arrive, with the
// byte count of the reply they will make.
class RowCollector {
public:
    explicit RowCollector(bool keep_rows) : keep_rows_(keep_rows) {}

    void add(const PGresult* row);
    bool empty() const { return row_count_ == 0; }
    // Result columns of the first row, named by the client's type names.
    std::vector<types::ColumnInfo> postgres_result_columns(PgConnection& connection) const;
    std::vector<Json> take_rows() { return std::move(rows_); }
    // Time spent converting, which the statement timings leave out.
    pool::Clock::duration conversion_time() const { return conversion_time_; }

private:
    void describe(const PGresult* row);
    Json postgres_row_to_values(const PGresult* row);

    bool keep_rows_;
    std::size_t row_count_ = 0;
    std::vector<std::string> names_;
    std::vector<Oid> oids_;
    std::vector<CellKind> kinds_;
    std::vector<Json> rows_;
    std::size_t reply_bytes_ = 0;
    pool::Clock::duration conversion_time_{};
};

// Whole milliseconds, the sub-millisecond rest dropped.
std::uint64_t whole_milliseconds(pool::Clock::duration elapsed);

}  // namespace ostrel_lib::db::postgres
