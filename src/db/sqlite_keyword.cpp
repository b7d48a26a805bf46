/*
 * Sorts statements into those that answer rows and those that do not by looking at words only,
 * without parsing the SQL. is_row_returning gets the first word and the upper-cased text from
 * leading_keyword, which first strips leading comments and white space. For most statements the
 * first word decides; after WITH the main verb comes later, so the end of the same upper-cased
 * text is searched as well. No state is kept between calls.
 */
#include "sqlite_keyword.hpp"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <array>
#include <climits>
#include <memory>

#include "types.hpp"

namespace ostrel_lib::db::sqlite {

namespace {

constexpr int kTrailingWordsLooked = 64;

std::string_view skip_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        // Reads ahead through `next`; `pos` moves only once the character proved to be white
        // space, so the first other character stays in the result.
        const char32_t c = types::next_code_point(text, next);
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
        pos = next;
    }
    return text.substr(pos);
}

// Leading "--" and "/* */" comments and the white space around them; an
// unterminated block comment stays.
std::string_view skip_leading_comments(std::string_view text) {
    text = skip_white_space(text);
    while (text.size() >= 2) {
        if (text.starts_with("--")) {
            const auto line_end = text.find('\n', 2);
            // A line comment without a newline runs to the end of the text and leaves nothing.
            text = line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
        } else if (text.starts_with("/*")) {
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

// Full Unicode upper-casing, where one character may become several.
std::string to_upper(std::string_view text) {
    // ICU counts in 32-bit lengths; a third of INT_MAX leaves room for the text to grow. Longer
    // text comes back unchanged, as it does when ICU fails.
    if (text.size() > static_cast<std::size_t>(INT_MAX / 3)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> mapping(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    std::string upper(text.size() + 16, '\0');
    const auto source_length = static_cast<int32_t>(text.size());
    int32_t length = ucasemap_utf8ToUpper(mapping.get(), upper.data(), static_cast<int32_t>(upper.size()),
                                          text.data(), source_length, &status);
    // ICU then returns the length it needs, so the second try fits exactly. The status must be
    // cleared first, because ICU calls do nothing when handed a failed one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        upper.assign(static_cast<std::size_t>(length), '\0');
        length = ucasemap_utf8ToUpper(mapping.get(), upper.data(), length, text.data(), source_length, &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    upper.resize(static_cast<std::size_t>(length));
    return upper;
}

bool is_word_separator(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }

bool is_trailing_dml_word(std::string_view word) { return word == "INSERT" || word == "UPDATE" || word == "DELETE"; }

}  // namespace

LeadingKeyword leading_keyword(std::string_view query) {
    LeadingKeyword result;
    result.upper = to_upper(skip_leading_comments(query));
    std::size_t end = 0;
    while (end < result.upper.size() && !is_word_separator(result.upper[end])) ++end;
    result.word = result.upper.substr(0, end);
    return result;
}

// Expects upper-cased text and walks back from its end, one word per round. In "WITH A AS (SELECT
// 1) DELETE FROM T" it sees T, FROM, then DELETE and answers true.
bool sqlite_has_trailing_dml_keyword(std::string_view upper) {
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

bool is_row_returning(std::string_view query) {
    static constexpr std::array<std::string_view, 4> kRowWords = {"SELECT", "PRAGMA", "VALUES", "EXPLAIN"};
    const LeadingKeyword keyword = leading_keyword(query);
    // "with x as (select 1) select * from x" has no such word and counts as returning rows.
    if (keyword.word == "WITH") return !sqlite_has_trailing_dml_keyword(keyword.upper);
    for (auto word : kRowWords)
        if (keyword.word == word) return true;
    return false;
}

}  // namespace ostrel_lib::db::sqlite
