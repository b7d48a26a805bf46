#pragma once
// Result columns and cell values of the PostgreSQL driver. Results arrive as
// text; each cell is read by its column's type, and any value that does not
// fit the type's JSON form is shown as the server's own text.
#include <libpq-fe.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/postgres/connection.hpp"
#include "db/results/rows_writer.hpp"
#include "db/types/records.hpp"

namespace ostrel_lib::db::postgres {

enum class CellKind { Int, Float4, Float8, Numeric, Bool, Json, Uuid, Date, Time, Timestamp, Timestamptz, Bytea, Text };

// "INT4", "TEXT[]", ...; empty for types that are not built in.
std::string_view builtin_type_name(Oid oid);
CellKind cell_kind(Oid oid);

// One cell from its text form (NUL-terminated, as libpq gives it).
Json cell_to_json(CellKind kind, const char* text, std::size_t length);

// A date or timestamp as a cell shows it, in the form the server reads: the
// server takes no signed year, so "-0043-03-15" (astronomical, year 0 being
// 1 BC) becomes "0044-03-15 BC" and "+10000-01-01" "10000-01-01". Nullopt for
// text that needs no change or is not such a value.
std::optional<std::string> server_date_text(std::string_view shown);

// The rows of one streamed statement, written into the reply's rows text as
// they arrive.
class RowCollector {
public:
    explicit RowCollector(bool keep_rows) : keep_rows_(keep_rows) {}

    void add(const PGresult* row);
    // A free query's closing result names its columns even without rows, so
    // the page shows their headers; nothing for a command without rows.
    void describe_without_rows(const PGresult* closing);
    bool empty() const { return row_count_ == 0; }
    // Moves the result columns of the first row (named by the client's type
    // names; none without rows) and the rows text into `result`.
    void finish(types::QueryResult& result, PgConnection& connection);
    // Time spent converting, which the statement timings leave out.
    pool::Clock::duration conversion_time() const { return conversion_time_; }

private:
    void describe(const PGresult* row);
    void write_row(const PGresult* row);
    std::vector<types::ColumnInfo> result_columns(PgConnection& connection) const;

    bool keep_rows_;
    std::size_t row_count_ = 0;
    bool described_ = false;
    std::vector<std::string> names_;
    std::vector<Oid> oids_;
    std::vector<CellKind> kinds_;
    results::RowsWriter writer_;
    pool::Clock::duration conversion_time_{};
};

}  // namespace ostrel_lib::db::postgres
