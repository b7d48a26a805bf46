// Whether a free statement returns rows, by its first word, and whether more
// statements follow it.
#include "db/sqlite/keyword.hpp"

#include "db/types/sql_text.hpp"

namespace ostrel_lib::db::sqlite {

bool is_row_returning(std::string_view query) {
    return types::is_row_returning(types::leading_keyword(query), {"SELECT", "PRAGMA", "VALUES", "EXPLAIN"},
                                   {"INSERT", "UPDATE", "DELETE"});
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
