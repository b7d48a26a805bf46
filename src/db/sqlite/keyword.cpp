#include "db/sqlite/keyword.hpp"

#include <array>

#include "db/sql_text.hpp"

namespace ostrel_lib::db::sqlite {

bool has_trailing_dml_keyword(std::string_view upper) {
    return types::has_trailing_keyword(upper, {"INSERT", "UPDATE", "DELETE"});
}

bool is_row_returning(std::string_view query) {
    static constexpr std::array<std::string_view, 4> kRowWords = {"SELECT", "PRAGMA", "VALUES", "EXPLAIN"};
    const LeadingKeyword keyword = leading_keyword(query);
    if (keyword.word == "WITH") return !has_trailing_dml_keyword(keyword.upper);
    for (auto word : kRowWords)
        if (keyword.word == word) return true;
    return false;
}

}  // namespace ostrel_lib::db::sqlite
