// MySqlDriver: free queries. The first keyword decides whether a statement
// returns rows; the text itself goes to the server unchanged.
#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <array>
#include <chrono>

#include "mysql.hpp"
#include "mysql_session.hpp"

namespace ostrel_lib::db::mysql {

namespace {

using Clock = std::chrono::steady_clock;

// Counted in words split at white space, not in characters; it bounds the backward scan of a long
// statement.
constexpr int kTrailingWordsLooked = 64;

// Goes by code point, because Unicode white space such as a no-break space takes several bytes in
// UTF-8. `pos` moves only once the character has proved to be white space, so the result begins on
// a whole character.
std::string_view skip_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = types::next_code_point(text, next);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
        pos = next;
    }
    return text.substr(pos);
}

// Leading "--" lines and "/* */" blocks; an unterminated block stays.
std::string_view skip_comments(std::string_view text) {
    text = skip_white_space(text);
    while (text.size() >= 2) {
        if (text.starts_with("--")) {
            const auto end = text.find('\n', 2);
            text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        } else if (text.starts_with("/*")) {
            const auto end = text.find("*/", 2);
            if (end == std::string_view::npos) break;
            text = text.substr(end + 2);
        } else {
            break;
        }
        text = skip_white_space(text);
    }
    return text;
}

bool is_word_separator(char ch) { return ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r' || ch == ' '; }

bool is_trailing_dml_word(std::string_view word) {
    return word == "REPLACE" || word == "INSERT" || word == "UPDATE" || word == "DELETE";
}

std::uint64_t whole_millis(Clock::duration elapsed) {
    // A negative count would wrap to a huge number in the unsigned cast. Other values are cut, not
    // rounded: 1999 microseconds give 1.
    if (elapsed < Clock::duration::zero()) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void refuse_nul(std::string_view query) {
    if (query.find('\0') != std::string_view::npos)
        throw AppError::invalid_input(
            "the query contains a NUL character (\\0), which cannot be sent to the server; remove it and try again");
}

}  // namespace

LeadingKeyword leading_keyword(std::string_view query) {
    const std::string_view stripped = skip_comments(query);
    LeadingKeyword keyword;
    icu::UnicodeString::fromUTF8(icu::StringPiece(stripped.data(), static_cast<int32_t>(stripped.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(keyword.upper);
    std::size_t end = 0;
    while (end < keyword.upper.size() && !is_word_separator(keyword.upper[end])) ++end;
    keyword.word = keyword.upper.substr(0, end);
    return keyword;
}

// Expects upper-case text and walks back from its end, comparing whole words. In "WITH C AS
// (SELECT 1) DELETE FROM T WHERE ID = 3" it passes 3, =, ID, WHERE, T and FROM, then finds DELETE
// on the seventh look.
bool mysql_has_trailing_dml_keyword(std::string_view upper) {
    std::size_t end = upper.size();
    for (int looked = 0; looked < kTrailingWordsLooked; ++looked) {
        while (end > 0 && is_word_separator(upper[end - 1])) --end;
        if (end == 0) return false;
        std::size_t start = end;
        while (start > 0 && !is_word_separator(upper[start - 1])) --start;
        if (is_trailing_dml_word(upper.substr(start, end - start))) return true;
        end = start;
    }
    return false;
}

bool mysql_returns_rows(const LeadingKeyword& keyword) {
    static constexpr std::array<std::string_view, 6> kRowWords = {"SELECT", "VALUES", "EXPLAIN",
                                                                  "DESCRIBE", "SHOW",   "DESC"};
    for (std::string_view word : kRowWords)
        if (keyword.word == word) return true;
    // WITH can introduce a SELECT as well as a data change, so the first word alone does not
    // settle it.
    return keyword.word == "WITH" && !mysql_has_trailing_dml_keyword(keyword.upper);
}

QueryResult MySqlDriver::execute_query(const std::string& query, const std::optional<std::string>& database) {
    // Started before the lease, so waiting for a connection and the USE count towards the reported
    // time.
    const auto started = Clock::now();
    // Checked before a connection is taken, so a refused query costs the pool nothing.
    refuse_nul(query);
    pool::Lease lease = pool->acquire();
    Session& session = lease.as<Session>();
    if (database) {
        types::validate_identifier(*database, "database");
        // Sent on the same session as the query, since the default database belongs to a session.
        // `session` points into the lease and must not outlive it.
        session.run("USE " + types::quote_ident(*database, U'`', U'`'));
    }
    const bool returns_rows = mysql_returns_rows(leading_keyword(query));
    QueryResult result;
    if (returns_rows) {
        JsonRows rows;
        session.query(query, rows);
        result.execution_time_ms = whole_millis(Clock::now() - started - rows.conversion_time());
        result.columns = rows.take_columns();
        result.rows = rows.take_rows();
    } else {
        result.affected_rows = session.run_counting(query);
        result.execution_time_ms = whole_millis(Clock::now() - started);
    }
    return result;
}

}  // namespace ostrel_lib::db::mysql
