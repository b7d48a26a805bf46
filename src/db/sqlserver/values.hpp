#pragma once
// Names, parameters, cells and result columns of the SQL Server driver.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/results/rows_writer.hpp"
#include "db/sqlserver/connection.hpp"
#include "db/sqlserver/tds/client.hpp"
#include "db/types/records.hpp"
#include "json.hpp"

namespace ostrel_lib::db::sqlserver {

// Validated (label as in the messages) and bracket-quoted.
std::string q(std::string_view name, std::string_view label);
// [database].[dbo].[table]
std::string qualified_table(std::string_view database, std::string_view table);

// null as a NULL int, booleans as bit, integers in the signed range as
// bigint (above it as the nearest float), other numbers as float, strings as
// nvarchar, arrays and objects as their compact JSON text.
tds::Param param_from_json(const Json& value);
tds::Param text_param(std::string text);
tds::Param bytes_param(std::string bytes);

// datetime and smalldatetime, whose texts the server reads by the session's
// language.
bool is_legacy_datetime_type(std::string_view data_type);
// A datetime or smalldatetime as the page shows it (YYYY-MM-DD, optionally
// with hh:mm:ss and up to three fraction digits after a space), or a date
// typed so, in the form every login language reads alike: with a space, or
// alone, YYYY-MM-DD is read as year, day, month under a language that puts
// the day first. None for a text of another shape.
std::optional<std::string> language_neutral_datetime(std::string_view shown);

// Names compare as the server's usual collations compare them: ASCII letters
// in either case alike.
bool same_name(std::string_view a, std::string_view b);

// The TDS type name users see as a result column's `dataType`.
std::string type_name(const tds::ColumnMeta& column);
std::vector<types::ColumnInfo> result_columns(const std::vector<tds::ColumnMeta>& columns);

// One cell as JSON text in the reply.
void write_cell(results::RowsWriter& out, const tds::Cell& cell);
// The same as a JSON value (the tests read cells this way).
Json cell_to_json(const tds::Cell& cell);

// The rows of the first result set that has columns, written straight into
// the reply; the affected-row counts of every statement are added up.
class ReplyRows : public tds::ResponseHandler {
public:
    void columns(const std::vector<tds::ColumnMeta>& columns) override;
    void row(const std::vector<tds::ColumnMeta>& columns, std::vector<tds::Cell>& cells) override;
    void done(std::uint16_t status, std::uint64_t rows) override;

    bool has_result_set() const { return chosen_; }
    std::uint64_t affected_rows() const { return affected_; }
    std::chrono::steady_clock::duration conversion_time() const { return conversion_time_; }
    // Columns from the first row (none without rows) and the rows text.
    void finish(types::QueryResult& result);

private:
    results::RowsWriter writer_;
    std::vector<tds::ColumnMeta> columns_;
    bool chosen_ = false;
    bool capturing_ = false;
    std::uint64_t affected_ = 0;
    std::chrono::steady_clock::duration conversion_time_{};
};

// The first result set kept whole, for the catalog reads.
class TableRows : public tds::ResponseHandler {
public:
    void columns(const std::vector<tds::ColumnMeta>& columns) override;
    void row(const std::vector<tds::ColumnMeta>& columns, std::vector<tds::Cell>& cells) override;

    const std::vector<std::vector<tds::Cell>>& rows() const { return rows_; }
    // The text of the named column: empty when missing, NULL or not text.
    std::string get_str(const std::vector<tds::Cell>& row, std::string_view name) const;
    bool has_text(const std::vector<tds::Cell>& row, std::string_view name) const;
    bool get_bit(const std::vector<tds::Cell>& row, std::string_view name) const;
    // An integer cell of the named column, absent when missing, NULL or of another kind.
    std::optional<std::int64_t> get_int(const std::vector<tds::Cell>& row, std::string_view name,
                                        tds::CellKind kind) const;

private:
    const tds::Cell* find(const std::vector<tds::Cell>& row, std::string_view name) const;

    std::vector<tds::ColumnMeta> columns_;
    std::vector<std::vector<tds::Cell>> rows_;
    bool seen_ = false;
    bool capturing_ = false;
};

// The table's columns with their types as the catalog names them, read on
// the caller's client.
std::vector<std::pair<std::string, std::string>> column_types(PooledClient& client, const std::string& database,
                                                              const std::string& table);

// Reads a response and drops it.
class NoRows : public tds::ResponseHandler {};

}  // namespace ostrel_lib::db::sqlserver
