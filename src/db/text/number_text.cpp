// Number literals read as a database reads them, apart from the JSON reader
// because a token's digits decide how a value is bound.
#include "db/text/number_text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

namespace ostrel_lib::db::text {

namespace {

bool is_digit(char ch) { return ch >= '0' && ch <= '9'; }

// Returns `at` itself when no digit stands there, which is how split_token notices a missing digit
// run.
std::size_t digits_end(std::string_view text, std::size_t at) {
    while (at < text.size() && is_digit(text[at])) ++at;
    return at;
}

// "-12.5e+3": the parts of a number token; false for anything else.
struct TokenParts {
    std::string_view mantissa;  // sign, digits and fraction
    std::string_view exponent;  // after the e, with its sign; empty without one
    bool has_exponent = false;
    bool has_fraction = false;
};

// Walks the token once from left to right. "-12.5e+3" has its integer end at 3 and its fraction at
// 5, giving the mantissa "-12.5" and the exponent "+3". On false, parts may already be partly
// filled and must not be used.
bool split_token(std::string_view text, TokenParts& parts) {
    std::size_t at = text.starts_with('-') ? 1 : 0;
    const std::size_t integer_end = digits_end(text, at);
    if (integer_end == at) return false;
    at = integer_end;
    if (at < text.size() && text[at] == '.') {
        const std::size_t fraction_end = digits_end(text, at + 1);
        if (fraction_end == at + 1) return false;
        parts.has_fraction = true;
        at = fraction_end;
    }
    parts.mantissa = text.substr(0, at);
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t digits = at + 1;
        if (digits < text.size() && (text[digits] == '+' || text[digits] == '-')) ++digits;
        const std::size_t exponent_end = digits_end(text, digits);
        if (exponent_end == digits) return false;
        parts.has_exponent = true;
        parts.exponent = text.substr(at + 1, exponent_end - at - 1);
        at = exponent_end;
    }
    // Anything left over, such as a space or a second dot, makes the whole text no number.
    return at == text.size();
}

// An exponent's value; leading zeros and a plus sign say nothing. Large
// enough for any exponent a double has, so a longer one never compares equal.
std::optional<long> exponent_value(std::string_view exponent) {
    const bool negative = exponent.starts_with('-');
    // std::from_chars takes no plus sign, so the sign is removed here and a minus is applied again
    // at the end. "+0300" gives 300, and "000" keeps its last zero and gives 0.
    if (negative || exponent.starts_with('+')) exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    long value = 0;
    auto [end, ec] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), value);
    if (ec != std::errc() || end != exponent.data() + exponent.size()) return std::nullopt;
    return negative ? -value : value;
}

std::optional<double> finite_double(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A value out of range is reported through ec, so "1e999" gives none rather than infinity.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> exponent_token_double(std::string_view token) {
    TokenParts parts;
    if (!split_token(token, parts) || !parts.has_exponent) return std::nullopt;
    const auto value = finite_double(token);
    if (!value) return std::nullopt;
    char shortest[32];
    // Scientific form is forced so that the written text has an exponent to compare. Without a
    // precision, to_chars gives the shortest digits that read back as the same double.
    auto [end, ec] = std::to_chars(shortest, shortest + sizeof shortest, *value, std::chars_format::scientific);
    if (ec != std::errc()) return std::nullopt;
    TokenParts written;
    if (!split_token(std::string_view(shortest, static_cast<std::size_t>(end - shortest)), written))
        return std::nullopt;
    const auto exponent = exponent_value(parts.exponent);
    // Mantissas are compared as text: "1.50e10" is written back as "1.5e+10" and so gives none,
    // although the value is equal. The test for a missing exponent is needed because two empty
    // optionals would compare equal.
    if (parts.mantissa != written.mantissa || !exponent || exponent != exponent_value(written.exponent))
        return std::nullopt;
    return value;
}

std::optional<NumberValue> number_of_text(std::string_view text) {
    TokenParts parts;
    if (!split_token(text, parts)) return std::nullopt;
    if (!parts.has_fraction && !parts.has_exponent) {
        std::int64_t integer = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), integer);
        // An integer past 64 bits fails here and falls through to the double: 9223372036854775808
        // comes back as a floating value.
        if (ec == std::errc() && end == text.data() + text.size()) return integer;
    }
    if (const auto value = finite_double(text)) return *value;
    return std::nullopt;
}

double single_as_shown(float value) {
    char buffer[32];
    // The float overload picks the shortest digits for single precision; widening to double before
    // this call would bring back the extra digits.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double shown = 0;
    const auto read = std::from_chars(buffer, written.ptr, shown);
    return read.ec == std::errc{} && read.ptr == written.ptr ? shown : static_cast<double>(value);
}

}  // namespace ostrel_lib::db::text
