#pragma once
// SQLite result rows as JSON text: the result columns and the cell values.
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "db/sqlite/connection.hpp"
#include "db/types/records.hpp"
#include "db/results/rows_writer.hpp"

namespace ostrel_lib::db::sqlite {

// The type name of a result column: derived from its declared type, or from
// the value in the current row when it has none (an expression).
std::string type_name(sqlite3_stmt* stmt, int column);
// The columns of the current row; nullable true, primary key false.
std::vector<types::ColumnInfo> result_columns(sqlite3_stmt* stmt);
// The same for a statement that answered no row: named by their declared
// types only (empty without one), as no row gives a class.
std::vector<types::ColumnInfo> declared_columns(sqlite3_stmt* stmt);
// True when a declared type gives the column BLOB affinity by SQLite's rules
// (no INT, CHAR, CLOB or TEXT before it counts): such a column shows its text
// cells by their bytes, as it shows its blobs.
bool declares_blob(std::string_view declared);
// X'…' as a blob cell is shown: the bytes it stands for; none for other text.
std::optional<std::string> shown_blob_bytes(std::string_view text);
// The current row in column order, written into `writer`. `blob_columns`
// marks the columns declared BLOB, whose text values are shown by their bytes;
// every other cell is shown by its own stored class.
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
