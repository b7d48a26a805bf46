// The gate between names typed in the UI and the SQL text the drivers build:
// names are checked, then quoted; filter values only ever become parameters.
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <array>

#include "error.hpp"
#include "db/sql/sql_text.hpp"
#include "db/text/text.hpp"

namespace ostrel_lib::db::sql {

namespace {

// Counted in UTF-8 bytes, so a name made of two-byte letters reaches the limit at 64 letters.
constexpr std::size_t kMaxIdentifierBytes = 128;
constexpr std::size_t kMaxDataTypeBytes = 64;
constexpr int kTrailingWordsLooked = 64;

char ascii_lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }
char ascii_upper(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// Only ASCII letters are folded; other bytes must be equal, so the result depends on no locale.
bool equals_ignore_ascii_case(std::string_view left, std::string_view right) {
    return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(),
                                                     [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// Takes letters of every script, and numbers beyond plain digits, such as Roman numeral characters
// and fractions.
bool is_unicode_alphanumeric(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(code)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

// Quotes, brackets, dots and semicolons are refused, so a qualified "schema.table" has to be
// checked as two names.
bool is_identifier_char(char32_t c) {
    return c == U' ' || c == U'#' || c == U'$' || c == U'-' || c == U'_' || is_unicode_alphanumeric(c);
}

bool is_data_type_char(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U' ' || c == U'(' ||
           c == U')' || c == U',' || c == U'_';
}

// The type name before its arguments or further words: varchar(255) -> VARCHAR.
std::string data_type_base(std::string_view type) {
    // Without a stop character the whole text is the base. "double precision" gives DOUBLE, so an
    // allowlist entry has to be that first word.
    const auto stop = type.find_first_of(" \t\n\f\r(");
    std::string base(type.substr(0, stop));
    std::transform(base.begin(), base.end(), base.begin(), ascii_upper);
    return base;
}

bool is_word_separator(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }

std::string_view skip_white_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = text::next_code_point(text, next);
        // next runs ahead of pos, so the first character that is not white space stays in the
        // result.
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) break;
        pos = next;
    }
    return text.substr(pos);
}

// Leading "--" lines and "/* */" blocks with the white space around them; an
// unterminated block stays.
std::string_view skip_leading_comments(std::string_view text) {
    text = skip_white_space(text);
    while (text.size() >= 2) {
        if (text.starts_with("--")) {
            const auto line_end = text.find('\n', 2);
            // A "--" comment with no line end covers the rest, leaving an empty statement.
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
    // Keeps the sizes within ICU's 32-bit lengths, including the half added to the buffer below.
    // Longer text comes back unchanged, not upper-cased.
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), ucasemap_close);
    if (U_FAILURE(status)) return std::string(text);
    // A first guess that suits most text: 10 bytes get 10 + 5 + 16 = 31. Some characters grow
    // threefold, and then the second attempt is needed.
    std::string upper(text.size() + text.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        // ICU does nothing when handed a status that already holds an error, so the overflow of
        // the first attempt must be cleared.
        status = U_ZERO_ERROR;
        const int32_t length = ucasemap_utf8ToUpper(map.get(), upper.data(), static_cast<int32_t>(upper.size()),
                                                    text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // ICU has reported the exact length. Filling the buffer with no room for a terminator
            // is only a warning, which U_FAILURE does not count.
            upper.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        upper.resize(static_cast<std::size_t>(length));
        return upper;
    }
    return std::string(text);
}

bool is_or_logic(std::string_view logic) { return equals_ignore_ascii_case(logic, "OR"); }

// Numbers start at 1. The "?" style drops the number, so its parameters must be bound in the order
// they appear in the text.
std::string placeholder(PlaceholderStyle style, std::size_t number) {
    switch (style) {
        case PlaceholderStyle::Dollar: return "$" + std::to_string(number);
        case PlaceholderStyle::AtP: return "@P" + std::to_string(number);
        case PlaceholderStyle::Question: break;
    }
    return "?";
}

bool takes_value(FilterOp op) { return op != FilterOp::IsNull && op != FilterOp::IsNotNull; }

struct FilterOpEntry {
    std::string_view text;
    std::string_view sql;
};

// The position in this table is the FilterOp value: parse_filter_op casts an index to the enum and
// filter_op_sql casts back. Both orders must change together, or a filter runs with another
// operator.
constexpr std::array<FilterOpEntry, 10> kFilterOps = {{
    {"eq", "="},
    {"neq", "!="},
    {"gt", ">"},
    {"gte", ">="},
    {"lt", "<"},
    {"lte", "<="},
    {"like", "LIKE"},
    {"not_like", "NOT LIKE"},
    {"is_null", "IS NULL"},
    {"is_not_null", "IS NOT NULL"},
}};

}  // namespace

// Throws on the first character outside the permitted set; label only names the kind of thing in
// the message. The name itself is not changed, and quoting it remains the caller's next step.
void validate_identifier(std::string_view name, std::string_view label) {
    const std::string kind(label);
    if (name.empty()) throw AppError::invalid_input(kind + " name is empty");
    if (name.size() > kMaxIdentifierBytes) throw AppError::invalid_input(kind + " name is too long (>128 chars)");
    for (std::size_t pos = 0; pos < name.size();) {
        const char32_t c = text::next_code_point(name, pos);
        if (!is_identifier_char(c)) {
            throw AppError::invalid_input(kind + " name contains illegal character " + text::debug_quote_char(c) +
                                          ": " + text::debug_quote_str(name));
        }
    }
}

// Doubles each closing quote inside the name, so it cannot end the identifier early: with
// brackets, a]b becomes [a]]b]. An opening bracket needs no doubling. The name is not validated
// here.
std::string quote_ident(std::string_view name, char32_t open, char32_t close) {
    std::string close_text;
    text::append_utf8(close_text, close);
    std::string quoted;
    text::append_utf8(quoted, open);
    for (std::size_t pos = 0; pos < name.size();) {
        const auto found = name.find(close_text, pos);
        if (found == std::string_view::npos) {
            quoted.append(name.substr(pos));
            break;
        }
        quoted.append(name.substr(pos, found - pos)).append(close_text).append(close_text);
        pos = found + close_text.size();
    }
    quoted += close_text;
    return quoted;
}

// Gives an empty string when there is no key, so callers can append the result either way. Key
// columns are quoted but not passed through validate_identifier.
std::string key_order_clause(const std::vector<std::string>& key_columns, char32_t open, char32_t close) {
    if (key_columns.empty()) return {};
    std::vector<std::string> quoted;
    quoted.reserve(key_columns.size());
    for (const std::string& column : key_columns) quoted.push_back(quote_ident(column, open, close));
    return " ORDER BY " + text::join(quoted, ", ");
}

// Checks the length and characters of the whole type, but only its base against the allowlist:
// "varchar(255)" is looked up as VARCHAR, and its arguments need only permitted characters.
void validate_data_type(std::string_view data_type, const std::vector<std::string_view>& allowlist) {
    const std::string_view trimmed = text::trim_unicode_white_space(data_type);
    if (trimmed.empty()) throw AppError::invalid_input("data_type is empty");
    if (trimmed.size() > kMaxDataTypeBytes) throw AppError::invalid_input("data_type is too long (>64 chars)");
    // Outer white space is trimmed already, so a tab or line break found here stands inside the
    // type and is refused; only a plain space may separate words.
    for (std::size_t pos = 0; pos < trimmed.size();) {
        const char32_t c = text::next_code_point(trimmed, pos);
        if (!is_data_type_char(c))
            throw AppError::invalid_input("data_type contains illegal character " + text::debug_quote_char(c));
    }
    const std::string base = data_type_base(trimmed);
    const bool allowed = std::any_of(allowlist.begin(), allowlist.end(),
                                     [&](std::string_view entry) { return equals_ignore_ascii_case(entry, base); });
    if (!allowed)
        throw AppError::invalid_input("data_type " + text::debug_quote_str(base) +
                                      " is not in the allowlist for this driver");
}

// Matches the exact lowercase spelling, so "EQ" is unknown and throws.
FilterOp parse_filter_op(std::string_view text) {
    for (std::size_t i = 0; i < kFilterOps.size(); ++i)
        if (kFilterOps[i].text == text) return static_cast<FilterOp>(i);
    throw AppError::invalid_input("Unknown filter operator: " + std::string(text));
}

std::string_view filter_op_sql(FilterOp op) {
    const auto index = static_cast<std::size_t>(op);
    // A value outside the table gives an empty view instead of reading past its end.
    return index < kFilterOps.size() ? kFilterOps[index].sql : std::string_view{};
}

// Filters "a eq 1", "b is_null" and "c like x" joined by OR, in Dollar style with double quotes,
// give WHERE "a" = $1 AND "b" IS NULL OR "c" LIKE $2. The parameters are 1 and x, and
// param_filters holds 0 and 2, the filters they came from. No parentheses are added, so AND binds
// tighter than OR.
WhereClause build_where_clause_params(const std::vector<types::FilterCondition>& filters, char32_t open, char32_t close,
                                      PlaceholderStyle style) {
    WhereClause where;
    if (filters.empty()) return where;
    std::string joined;
    for (std::size_t i = 0; i < filters.size(); ++i) {
        const types::FilterCondition& filter = filters[i];
        validate_identifier(filter.column, "filter column");
        std::string clause = quote_ident(filter.column, open, close);
        const FilterOp op = parse_filter_op(filter.op);
        clause.append(" ").append(filter_op_sql(op));
        // Null tests bind nothing, so parameter numbers can fall behind filter positions. For the
        // other operators a missing value is bound as an empty string.
        if (takes_value(op)) {
            where.params.push_back(filter.value.value_or(std::string{}));
            where.param_filters.push_back(i);
            // The value was pushed just before, so the size is already its number, counted from 1.
            clause.append(" ").append(placeholder(style, where.params.size()));
        }
        // A filter's logic joins it to the one before, so the first filter's is ignored; anything
        // but "OR" in any case means AND.
        if (i > 0) joined.append(is_or_logic(filter.logic) ? " OR " : " AND ");
        joined.append(clause);
    }
    where.text = " WHERE " + joined;
    return where;
}

// Walks back word by word from the end: "WITH X AS (SELECT 1) DELETE FROM T" tries T, then FROM,
// then finds DELETE. Words must match whole, so "DELETE;" does not count, and the statement must
// be upper-cased already. Keywords more than 64 words from the end are not seen.
bool has_trailing_keyword(std::string_view upper_statement, std::initializer_list<std::string_view> words) {
    std::size_t end = upper_statement.size();
    for (int looked = 0; looked < kTrailingWordsLooked; ++looked) {
        while (end > 0 && is_word_separator(upper_statement[end - 1])) --end;
        // Only separators were left, so every word has been tried.
        if (end == 0) return false;
        std::size_t start = end;
        while (start > 0 && !is_word_separator(upper_statement[start - 1])) --start;
        const std::string_view word = upper_statement.substr(start, end - start);
        for (std::string_view keyword : words)
            if (word == keyword) return true;
        end = start;
    }
    return false;
}

bool has_trailing_dml_keyword(std::string_view upper_statement) {
    return has_trailing_keyword(upper_statement, {"MERGE", "INSERT", "UPDATE", "DELETE"});
}

// For "-- note\nselect 1" the upper text is "SELECT 1" and the word SELECT. The upper text,
// without its leading comments, is in the form has_trailing_dml_keyword expects.
LeadingKeyword leading_keyword(std::string_view query) {
    LeadingKeyword keyword;
    keyword.upper = to_upper(skip_leading_comments(query));
    std::size_t end = 0;
    while (end < keyword.upper.size() && !is_word_separator(keyword.upper[end])) ++end;
    // Only white space ends the word, so "select(1)" gives "SELECT(1)"; an empty or comment-only
    // query gives an empty word.
    keyword.word = keyword.upper.substr(0, end);
    return keyword;
}

// Two lowercase digits per byte with no prefix: bytes 0x0A and 0xFF give "0aff", and an empty blob
// gives an empty string.
std::string blob_to_hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        // Unsigned, so bytes from 0x80 up shift to an index between 0 and 15.
        const auto byte = static_cast<unsigned char>(ch);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    return hex;
}

}  // namespace ostrel_lib::db::sql

namespace ostrel_lib::db::sql {
// Makes to_upper callable from other files, including its rule of returning the text unchanged
// when ICU fails.
std::string unicode_upper(std::string_view text) { return to_upper(text); }
}  // namespace ostrel_lib::db::sql
