#pragma once
// How a free SQLite statement is run: as a query that returns rows, or as a
// statement whose changed-row count is the answer, decided by its first word.
#include <string>
#include <string_view>

#include "db/types/sql_text.hpp"

namespace ostrel_lib::db::sqlite {

// SQLite's row-returning first words; a WITH returns rows unless it ends in
// an INSERT, UPDATE or DELETE.
bool is_row_returning(std::string_view query);

// Why a row-returning text of several statements is refused: their rows
// would be mixed under the first one's columns, and the later statements
// would run unseen.
inline constexpr const char* kSeveralStatementsText =
    "A query that returns rows must be a single statement; run the statements one at a time";
// True when `rest` (what follows a prepared statement) holds more than white
// space, comments and empty statements (lone semicolons).
bool holds_another_statement(std::string_view rest);

}  // namespace ostrel_lib::db::sqlite
