// Whether more statements follow the one a free query was read as.
#include "db/sqlite/keyword.hpp"

namespace ostrel_lib::db::sqlite {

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
