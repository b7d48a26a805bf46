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
#include "db/types/records.hpp"
#include "db/results/rows_writer.hpp"

namespace ostrel_lib::db::mysql {

// How a column's cells become JSON; chosen once per column from its type name.
enum class CellKind : std::uint8_t {
    Signed,
    Unsigned,
    Float,
    Double,
    Bool,
    Decimal,
    Date,
    Time,
    DateTime,
    Timestamp,
    JsonDoc,
    Bytes,
    Text,
    Bit,
    Year,
    Geometry,
};

struct ResultColumn {
    std::string name;
    std::string type_name;  // the names users see as `dataType`, e.g. "INT UNSIGNED"
    CellKind kind = CellKind::Text;
    enum_field_types wire_type = MYSQL_TYPE_NULL;
    bool is_unsigned = false;
    unsigned decimals = 0;     // fraction digits of temporal columns
    unsigned long length = 0;  // display length; the bit count of BIT columns
    // The table column's flags, as the server describes a column of a table.
    bool not_null = false;
    bool in_primary_key = false;
};

ResultColumn describe_column(const MYSQL_FIELD& field);
std::string type_name(const MYSQL_FIELD& field);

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

std::vector<types::ColumnInfo> result_columns(std::span<const ResultColumn> columns);
Json row_to_values(std::span<const ResultColumn> columns, std::span<const RawCell> cells);

// Receives the rows of one result set as a reader streams them.
class RowConsumer {
public:
    virtual ~RowConsumer() = default;
    virtual void columns(std::span<const ResultColumn> columns) = 0;
    virtual void row(std::span<const RawCell> cells) = 0;
};

// Collects streamed rows as values: the catalog reads, whose rows the driver
// reads itself. Stops with a database error once the rows would pass the
// reply limit.
class JsonRows : public RowConsumer {
public:
    void columns(std::span<const ResultColumn> columns) override;
    void row(std::span<const RawCell> cells) override;

    std::vector<Json> take_rows() { return std::move(rows_); }

private:
    std::uint64_t reply_bytes_ = 0;
    std::vector<ResultColumn> columns_;
    std::vector<Json> rows_;
};

// Writes streamed rows straight into a reply's rows text. Keeps the time it
// spends converting, so callers can leave it out of the execution time.
class ReplyRows : public RowConsumer {
public:
    explicit ReplyRows(std::uint64_t limit_bytes = results::kReplyLimitBytes) : writer_(limit_bytes) {}

    void columns(std::span<const ResultColumn> columns) override;
    void row(std::span<const RawCell> cells) override;

    // Moves the columns (described from the first row: none without rows,
    // unless kept) and the rows text into `result`.
    void finish(types::QueryResult& result);
    // A free query's result set names its columns even without rows, so the
    // page shows their headers.
    void keep_columns_without_rows() { columns_without_rows_ = true; }
    std::chrono::steady_clock::duration conversion_time() const { return conversion_time_; }
    // The columns as the server described them, with or without rows.
    const std::vector<ResultColumn>& described() const { return columns_; }

private:
    results::RowsWriter writer_;
    std::vector<ResultColumn> columns_;
    bool columns_without_rows_ = false;
    std::chrono::steady_clock::duration conversion_time_{};
};

// WKB as the server stores it (a 4-byte SRID, then the geometry) to WKT;
// empty when the bytes are not a geometry this reader knows.
std::string geometry_to_wkt(std::string_view stored);

}  // namespace ostrel_lib::db::mysql
