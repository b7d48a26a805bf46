#pragma once
// How a free SQLite statement is run: as a query that returns rows, or as a
// statement whose changed-row count is the answer, decided by its first word.
#include <string>
#include <string_view>

namespace ostrel_lib::db::sqlite {

struct LeadingKeyword {
    std::string upper;  // the text after leading white space and comments, upper-cased
    std::string word;   // its first word, possibly empty
};

LeadingKeyword leading_keyword(std::string_view query);
// INSERT, UPDATE or DELETE among the last 64 words of `upper`.
bool sqlite_has_trailing_dml_keyword(std::string_view upper);
bool is_row_returning(std::string_view query);

}  // namespace ostrel_lib::db::sqlite
