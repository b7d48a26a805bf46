#pragma once
// Result columns and cell values of the MySQL family. Both wire forms of a
// result (the text protocol of plain queries and the binary protocol of
// prepared statements) meet in `RawCell`, so a value reads the same whether it
// came from a free query or from a filtered page.
#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "db/records.hpp"

namespace ostrel_lib::db::mysql {

// How a column's cells become JSON; chosen once per column from its type name.
enum class CellKind : std::uint8_t {
    Signed, Unsigned, Float, Double, Bool, Decimal,
    Date, Time, DateTime, Timestamp,
    JsonDoc, Bytes, Text, Bit, Year, Geometry,
};

struct ResultColumn {
    std::string name;
    std::string type_name;  // the names users see as `dataType`, e.g. "INT UNSIGNED"
    CellKind kind = CellKind::Text;
    enum_field_types wire_type = MYSQL_TYPE_NULL;
    bool is_unsigned = false;
    unsigned decimals = 0;       // fraction digits of temporal columns
    unsigned long length = 0;    // display length; the bit count of BIT columns
};

ResultColumn describe_column(const MYSQL_FIELD& field);
std::string mysql_type_name(const MYSQL_FIELD& field);

// One cell as a reader handed it over: the text protocol gives every value as
// text, the binary protocol gives numbers and temporal values typed.
struct RawCell {
    enum class Form : std::uint8_t { Null, Text, Signed, Unsigned, Float, Double, Temporal };
    Form form = Form::Null;
    std::string_view text;
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    double double_value = 0;
    float float_value = 0;
    const MYSQL_TIME* temporal = nullptr;
};

// Never fails: a NULL, or text that is not valid UTF-8, is JSON null; values
// with no JSON form of their own are the server's text for them.
Json cell_to_json(const ResultColumn& column, const RawCell& cell);

std::vector<types::ColumnInfo> mysql_result_columns(std::span<const ResultColumn> columns);
Json mysql_row_to_values(std::span<const ResultColumn> columns, std::span<const RawCell> cells);

// Receives the rows of one result set as a reader streams them.
class RowConsumer {
public:
    virtual ~RowConsumer() = default;
    virtual void columns(std::span<const ResultColumn> columns) = 0;
    virtual void row(std::span<const RawCell> cells) = 0;
};

inline constexpr std::uint64_t kReplyLimitBytes = 512ull * 1024 * 1024;
inline constexpr const char* kReplyTooLargeText =
    "the result is too large (its reply would exceed 512 MiB); add a LIMIT to the query to fetch fewer rows";

// Turns streamed rows into the `columns` and `rows` of a QueryResult, stopping
// with a Database error once the reply would pass the limit. Keeps the time it
// spends converting, so callers can leave it out of the execution time.
class JsonRows : public RowConsumer {
public:
    explicit JsonRows(std::uint64_t limit_bytes = kReplyLimitBytes) : limit_bytes_(limit_bytes) {}

    void columns(std::span<const ResultColumn> columns) override;
    void row(std::span<const RawCell> cells) override;

    // Columns are described from the first row: a result without rows has none.
    std::vector<types::ColumnInfo> take_columns();
    std::vector<Json> take_rows() { return std::move(rows_); }
    std::chrono::steady_clock::duration conversion_time() const { return conversion_time_; }

private:
    std::uint64_t limit_bytes_;
    std::uint64_t reply_bytes_ = 0;
    std::vector<ResultColumn> columns_;
    std::vector<Json> rows_;
    std::chrono::steady_clock::duration conversion_time_{};
};

// WKB as the server stores it (a 4-byte SRID, then the geometry) to WKT;
// empty when the bytes are not a geometry this reader knows.
std::string geometry_to_wkt(std::string_view stored);

bool is_valid_utf8(std::string_view text);

}  // namespace ostrel_lib::db::mysql
