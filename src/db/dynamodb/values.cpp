// Attribute values to and from the page's JSON, with numbers compared and
// written by their decimal digits, never through a double.
#include "db/dynamodb/values.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

#include "error.hpp"

namespace ostrel_lib::db::dynamodb {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only `text` is folded; `lower` must already be in lower case.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != lower[i]) return false;
    }
    return true;
}

// Digits, an optional fraction and an optional exponent, at least one digit
// before the exponent; `pos` ends past what was read.
bool scan_decimal(std::string_view text, std::size_t& pos) {
    // Counts digits on both sides of the point together, so "5." and ".5" pass and "." fails. A
    // sign is not read here: parse_double strips either sign first, is_number_text only '-'.
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos, ++digits;
    }
    if (digits == 0) return false;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        const std::size_t exponent_start = pos;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
        // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
        if (pos == exponent_start) return false;
    }
    return true;
}

// strtod in the C locale whatever the program's locale says.
double c_locale_strtod(const std::string& text) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    // No end pointer is needed, since parse_double has already checked the whole text. A value too
    // large, such as "1e999", comes back as infinity.
    return strtod_l(text.c_str(), nullptr, c_locale);
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    // from_chars reads a '-' but not a '+'; the digits must be all there is.
    std::string_view number = text;
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    // Without this, "+-5" would lose its '+' and be read as -5.
    if (text.starts_with('+') && number.starts_with('-')) return std::nullopt;
    const std::string_view digits = !number.empty() && number.front() == '-' ? number.substr(1) : number;
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (!is_digit(c)) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    // An integer past 64 bits, such as 9223372036854775808, ends here as nullopt, and
    // number_to_json goes on to try a double.
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// A decimal by value: ±0.digits × 10^point, digits without leading or
// trailing zeros (none for zero).
struct Decimal {
    bool negative = false;
    std::string digits;
    std::int64_t point = 0;
};

// Exponents beyond this all compare alike; no real number comes near it.
constexpr std::int64_t kExponentBound = 1'000'000'000'000;

bool read_exponent(std::string_view text, std::size_t& pos, std::int64_t& exponent) {
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    const std::size_t start = pos;
    std::int64_t value = 0;
    // Capping at each step keeps value * 10 far inside 64 bits however many digits follow, while
    // still reading past all of them.
    for (; pos < text.size() && is_digit(text[pos]); ++pos)
        value = std::min(kExponentBound, value * 10 + (text[pos] - '0'));
    exponent = negative ? -value : value;
    return pos > start;
}

std::optional<Decimal> parse_decimal(std::string_view text) {
    Decimal decimal;
    std::size_t pos = 0;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) decimal.negative = text[pos++] == '-';
    bool seen_point = false;
    std::size_t digit_count = 0;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '.' && !seen_point) {
            seen_point = true;
            continue;
        }
        if (!is_digit(c)) break;
        ++digit_count;
        // Leading zeros are not stored, but after the point each one lowers the scale: "0.005"
        // gives digits "5" and point -2.
        if (decimal.digits.empty() && c == '0') {
            if (seen_point) --decimal.point;
            continue;
        }
        decimal.digits += c;
        if (!seen_point) ++decimal.point;
    }
    if (digit_count == 0) return std::nullopt;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::int64_t exponent = 0;
        if (!read_exponent(text, ++pos, exponent)) return std::nullopt;
        decimal.point += exponent;
    }
    if (pos != text.size()) return std::nullopt;
    while (!decimal.digits.empty() && decimal.digits.back() == '0') decimal.digits.pop_back();
    // Resets sign and scale as well, so "-0", "0.00" and "0e9" all become the same zero.
    if (decimal.digits.empty()) decimal = Decimal{};
    return decimal;
}

std::weak_ordering compare_magnitudes(const Decimal& left, const Decimal& right) {
    // Zero must be settled first. Its point is 0, so against 0.005, whose point is -2, the next
    // test would call zero the larger.
    if (left.digits.empty() || right.digits.empty()) return !left.digits.empty() <=> !right.digits.empty();
    if (left.point != right.point) return left.point <=> right.point;
    // With equal points, text order is numeric order, because the digits read as a fraction: "12"
    // sorts before "125" just as 0.12 is less than 0.125. This needs the leading zeros gone.
    const int order = left.digits.compare(right.digits);
    return order <=> 0;
}

// JSON's own number syntax: what may stand bare in the page's JSON.
bool is_json_number(std::string_view text) {
    std::size_t pos = 0;
    if (pos < text.size() && text[pos] == '-') ++pos;
    if (pos >= text.size() || !is_digit(text[pos])) return false;
    // Stricter than scan_decimal: "01", "+1", ".5" and "1." are all refused, as JSON does not
    // allow them.
    if (text[pos] == '0' && pos + 1 < text.size() && is_digit(text[pos + 1])) return false;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    if (pos < text.size() && text[pos] == '.') {
        if (++pos >= text.size() || !is_digit(text[pos])) return false;
        while (pos < text.size() && is_digit(text[pos])) ++pos;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        std::int64_t exponent = 0;
        if (!read_exponent(text, ++pos, exponent)) return false;
    }
    return pos == text.size();
}

// Set members stay strings, number sets included, so their digits are shown as stored. A member
// that is not a string becomes its JSON text, and a value that is not an array gives an empty one.
Json array_of_strings(const Json& members) {
    Json out = Json::array();
    if (!members.is_array()) return out;
    for (const Json& member : members) out.push_back(member.is_string() ? member : Json(dump_json(member)));
    return out;
}

}  // namespace

std::optional<double> parse_double(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
    if (equals_ignoring_case(rest, "inf") || equals_ignoring_case(rest, "infinity")) {
        // A match means `rest` is not empty, so `text` has a first character to look at.
        return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    if (equals_ignoring_case(rest, "nan")) return std::nan("");
    std::size_t pos = 0;
    if (!scan_decimal(rest, pos) || pos != rest.size()) return std::nullopt;
    // The copy gives strtod the null-terminated text it needs, which a view does not promise. The
    // sign is still in it.
    return c_locale_strtod(std::string(text));
}

bool is_number_text(std::string_view text) {
    std::string_view rest = text;
    if (!rest.empty() && rest.front() == '-') rest.remove_prefix(1);
    std::size_t pos = 0;
    return scan_decimal(rest, pos) && pos == rest.size();
}

std::optional<std::weak_ordering> compare_decimals(std::string_view left, std::string_view right) {
    const auto a = parse_decimal(left);
    const auto b = parse_decimal(right);
    if (!a || !b) return std::nullopt;
    const bool a_negative = a->negative && !a->digits.empty();
    const bool b_negative = b->negative && !b->digits.empty();
    if (a_negative != b_negative) return a_negative ? std::weak_ordering::less : std::weak_ordering::greater;
    // Two negatives compare by magnitude the other way round: for -5 and -3 this compares 3 with 5
    // and answers less.
    return a_negative ? compare_magnitudes(*b, *a) : compare_magnitudes(*a, *b);
}

// Tries the narrowest exact form first. "42" becomes an integer; "1e999" overflows the double and
// becomes null; a text that is no number at all is returned as a string.
Json number_to_json(const std::string& text) {
    if (const auto integer = parse_int64(text)) return *integer;
    const auto real = parse_double(text);
    if (!real) return text;
    if (!std::isfinite(*real)) return nullptr;
    Json number(*real);
    // Writes the double back out and compares by value, so "1.50" stays a plain number.
    // "12345678901234567890" is past 64 bits and has more digits than a double holds, so it is
    // kept as an exact number. Only JSON syntax qualifies, because that text is later written
    // bare.
    if (is_json_number(text) && compare_decimals(text, dump_json(number)) != std::weak_ordering::equivalent)
        return exact_number(text);
    return number;
}

void refuse_deep(const Json& value) {
    if (!json_depth_within(value)) throw AppError::invalid_input(kTooDeepText);
}

// Needs an object with exactly one member. The view points at that member's key, so it lasts only
// as long as the attribute is left unchanged.
std::string_view type_tag(const Json& attribute) {
    if (!attribute.is_object() || attribute.size() != 1) return {};
    return attribute.begin().key();
}

Json attr_to_json(const Json& attribute) {
    const std::string_view tag = type_tag(attribute);
    if (tag.empty()) return "Unknown";
    const Json& value = attribute.begin().value();
    // A known tag with the wrong kind of value, such as {"S": 5}, matches none of the guarded
    // tests and falls through to "Unknown". Lists and maps recurse, so one bad element does not
    // spoil its neighbours.
    if (tag == "S" && value.is_string()) return value;
    if (tag == "N" && value.is_string()) return number_to_json(value.get_ref<const std::string&>());
    if (tag == "BOOL" && value.is_boolean()) return value;
    if (tag == "NULL") return nullptr;
    if (tag == "L" && value.is_array()) {
        Json out = Json::array();
        for (const Json& element : value) out.push_back(attr_to_json(element));
        return out;
    }
    if (tag == "M" && value.is_object()) {
        Json out = Json::object();
        for (const auto& [name, element] : value.items()) out[name] = attr_to_json(element);
        return out;
    }
    if (tag == "SS" || tag == "NS") return array_of_strings(value);
    // Binary content is replaced by a fixed label, so converting the result back gives a string,
    // not the bytes.
    if (tag == "B") return "[Binary]";
    if (tag == "BS") return "[Binary Set]";
    return "Unknown";
}

Json json_val_to_attr(const Json& value) {
    switch (value.type()) {
        // A braced list made up of name and value pairs is built as a JSON object, so this is
        // {"NULL": true}, not a nested array.
        case Json::value_t::null: return {{"NULL", true}};
        case Json::value_t::boolean: return {{"BOOL", value}};
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // The service takes numbers as text, so 42 becomes {"N": "42"}.
        case Json::value_t::number_float: return {{"N", dump_json(value)}};
        case Json::value_t::string: return {{"S", value}};
        case Json::value_t::array: {
            Json list = Json::array();
            for (const Json& element : value) list.push_back(json_val_to_attr(element));
            return {{"L", std::move(list)}};
        }
        case Json::value_t::object: {
            Json map = Json::object();
            for (const auto& [name, element] : value.items()) map[name] = json_val_to_attr(element);
            return {{"M", std::move(map)}};
        }
        case Json::value_t::binary:
            // Exact numbers travel as binary JSON values and are told apart here, so their digits
            // go out unrounded. Other binary values become NULL.
            if (is_exact_number(value)) return {{"N", exact_number_text(value)}};
            return {{"NULL", true}};
        default: return {{"NULL", true}};
    }
}

Json json_to_item(const Json& value) {
    if (!value.is_object()) throw AppError::invalid_input("Expected JSON object");
    // Has to come before the loop: json_val_to_attr calls itself once per nesting level and checks
    // no depth of its own.
    refuse_deep(value);
    Json item = Json::object();
    // Only the members are wrapped in type tags, not the object itself: {"a": 1} gives {"a": {"N":
    // "1"}}, with no outer "M".
    for (const auto& [name, element] : value.items()) item[name] = json_val_to_attr(element);
    return item;
}

}  // namespace ostrel_lib::db::dynamodb
