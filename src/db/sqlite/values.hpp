#pragma once
// SQLite result rows as JSON text: the result columns and the cell values.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "json.hpp"
#include "db/sqlite/connection.hpp"
#include "db/records.hpp"
#include "db/rows_writer.hpp"

namespace ostrel_lib::db::sqlite {

// The type name of a result column: derived from its declared type, or from
// the value in the current row when it has none (an expression).
std::string type_name(sqlite3_stmt* stmt, int column);
// The columns of the current row; nullable true, primary key false.
std::vector<types::ColumnInfo> result_columns(sqlite3_stmt* stmt);
// The current row in column order, written into `writer`. `blob_columns`
// marks the columns whose type name is BLOB, whose text values are shown by
// their bytes.
void write_row(results::RowsWriter& writer, sqlite3_stmt* stmt, const std::vector<bool>& blob_columns);

struct FetchedRows {
    std::vector<types::ColumnInfo> columns;  // from the first row seen
    results::RowsWriter writer;
    std::vector<bool> blob_columns;
    // Time spent writing rows, which the reported timings leave out.
    std::chrono::steady_clock::duration converting{};

    // Moves the columns and the rows text into `result`.
    void finish(types::QueryResult& result);
};

// Steps the statement to its end, writing each row into `into`.
void fetch_rows(Statement& statement, FetchedRows& into);

}  // namespace ostrel_lib::db::sqlite
