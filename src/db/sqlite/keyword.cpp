#include "db/sqlite/keyword.hpp"

#include <array>

#include "db/types/sql_text.hpp"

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

bool holds_another_statement(std::string_view rest) {
    std::size_t at = 0;
    while (at < rest.size()) {
        const char c = rest[at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ';') {
            ++at;
        } else if (rest.substr(at, 2) == "--") {
            const auto end = rest.find('\n', at);
            at = end == std::string_view::npos ? rest.size() : end + 1;
        } else if (rest.substr(at, 2) == "/*") {
            // SQLite reads an unterminated block comment to the end of the text.
            const auto end = rest.find("*/", at + 2);
            at = end == std::string_view::npos ? rest.size() : end + 2;
        } else {
            return true;
        }
    }
    return false;
}

}  // namespace ostrel_lib::db::sqlite
