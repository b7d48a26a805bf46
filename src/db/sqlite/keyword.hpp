#pragma once
// What may follow a free SQLite query whose first statement returns rows:
// nothing but white space, comments and empty statements.
#include <string_view>

namespace ostrel_lib::db::sqlite {

// Why a row-returning text of several statements is refused: their rows
// would be mixed under the first one's columns, and the later statements
// would run unseen.
inline constexpr const char* kSeveralStatementsText =
    "A query that returns rows must be a single statement; run the statements one at a time";
// True when `rest` (what follows a prepared statement) holds more than white
// space, comments and empty statements (lone semicolons).
bool holds_another_statement(std::string_view rest);

}  // namespace ostrel_lib::db::sqlite
