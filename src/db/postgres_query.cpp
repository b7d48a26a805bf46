// Free queries on PostgreSQL: the statement runs unchanged on one held
// connection, rows or an affected-row count chosen by its first keyword.
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <memory>

#include "postgres.hpp"
#include "postgres_values.hpp"

namespace ostrel_lib::db::postgres {
namespace {

using pool::Clock;

// Goes by code points, not bytes, so white space outside ASCII, such as U+3000, is skipped too.
// The position moves only past a whole white-space character, so the result never starts inside
// one.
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

// Drops leading white space and "--" / "/* */" comments; an unterminated
// block comment stays.
std::string_view strip_leading_comments(std::string_view text) {
    text = skip_white_space(text);
    while (text.size() >= 2) {
        if (text.substr(0, 2) == "--") {
            const auto line_end = text.find('\n', 2);
            // A line comment that runs to the end of the text leaves nothing, and leading_keyword
            // then returns an empty word.
            text = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
        } else if (text.substr(0, 2) == "/*") {
            const auto close = text.find("*/", 2);
            if (close == std::string_view::npos) break;
            text = text.substr(close + 2);
        } else {
            break;
        }
        text = skip_white_space(text);
    }
    return text;
}

// Full Unicode upper-casing (one character may become several).
std::string to_upper(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // The pointer's deleter closes the case map on every way out of the function.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    // A first guess with room for growth: 10 bytes of text get 10 + 5 + 16 = 31. If that is too
    // small, ICU returns the length it needs, and the second attempt uses exactly that.
    std::string upper(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU functions do nothing when they are handed a failed status, so the overflow of the
        // first attempt must be cleared.
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToUpper(map.get(), upper.data(), static_cast<int32_t>(upper.size()),
                                                    text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            upper.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        upper.resize(static_cast<std::size_t>(length));
        return upper;
    }
    return std::string(text);
}

// The first word decides, except after WITH, where the statement behind the common table
// expressions may be a data change; that takes the whole upper-cased text. An INSERT counts as
// returning no rows.
bool returns_rows(const std::string& query) {
    const LeadingKeyword keyword = leading_keyword(query);
    const std::string& word = keyword.word;
    if (word == "WITH") return !types::has_trailing_dml_keyword(keyword.upper);
    return word == "SELECT" || word == "VALUES" || word == "TABLE" || word == "EXPLAIN" || word == "SHOW";
}

}  // namespace

// Keeps the whole statement in upper case beside its first word, because the WITH test needs both.
// With no white space in the text, the word is all of it.
LeadingKeyword leading_keyword(std::string_view query) {
    LeadingKeyword keyword;
    keyword.upper = to_upper(strip_leading_comments(query));
    const auto end = keyword.upper.find_first_of("\t\n\f\r ");
    keyword.word = keyword.upper.substr(0, end);
    return keyword;
}

QueryResult PostgresDriver::execute_query(const std::string& query, const std::optional<std::string>& database) {
    // Started before the connection is acquired, so waiting for one counts towards the query's
    // time.
    const auto started = Clock::now();
    // Refused before anything is borrowed or sent: libpq would cut the text there.
    if (query.find('\0') != std::string::npos) throw AppError::invalid_input(kNulInQueryText);
    pool::Lease lease = acquire();
    auto& connection = lease.as<PgConnection>();
    // Must run before the statement and on the same connection, so that unqualified table names
    // resolve in the chosen schema.
    if (database) connection.exec("SET search_path = " + q(*database, "schema"));

    const bool row_returning = returns_rows(query);
    RowCollector rows(row_returning);
    // Rows go to the collector while the statement runs; what stream returns at the end carries
    // the affected-row count.
    const Result closing = connection.stream(query, {}, [&](const PGresult* row) { rows.add(row); });
    QueryResult result;
    // Taken before the column names are resolved, so that work is not counted.
    result.execution_time_ms = whole_milliseconds(Clock::now() - started - rows.conversion_time());
    if (!row_returning) {
        result.affected_rows = closing.affected_rows();
        return result;
    }
    if (!rows.empty()) result.columns = rows.postgres_result_columns(connection);
    result.rows = rows.take_rows();
    return result;
}

}  // namespace ostrel_lib::db::postgres
