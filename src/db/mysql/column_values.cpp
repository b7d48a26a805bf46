// Cell and filter texts bound as their column's class, so the server never
// converts a column to compare it with a text.
#include "db/mysql/column_values.hpp"

#include <algorithm>
#include <charconv>

#include "db/guards/guards.hpp"
#include "db/text/number_text.hpp"

namespace ostrel_lib::db::mysql {

namespace {

ColumnClass class_of(std::string_view data_type) {
    struct Entry {
        std::string_view type;
        ColumnClass kind;
    };
    static constexpr Entry kClasses[] = {
        {"tinyint", ColumnClass::Integer},   {"smallint", ColumnClass::Integer}, {"mediumint", ColumnClass::Integer},
        {"int", ColumnClass::Integer},       {"integer", ColumnClass::Integer},  {"bigint", ColumnClass::Integer},
        {"decimal", ColumnClass::Number},    {"float", ColumnClass::Number},     {"double", ColumnClass::Number},
        {"char", ColumnClass::Text},         {"varchar", ColumnClass::Text},     {"tinytext", ColumnClass::Text},
        {"text", ColumnClass::Text},         {"mediumtext", ColumnClass::Text},  {"longtext", ColumnClass::Text},
        {"enum", ColumnClass::Text},         {"set", ColumnClass::Text},         {"binary", ColumnClass::Binary},
        {"varbinary", ColumnClass::Binary},  {"tinyblob", ColumnClass::Binary},  {"blob", ColumnClass::Binary},
        {"mediumblob", ColumnClass::Binary}, {"longblob", ColumnClass::Binary},  {"bit", ColumnClass::Bit},
    };
    for (const Entry& entry : kClasses)
        if (entry.type == data_type) return entry.kind;
    return ColumnClass::Other;
}

char lower(char ch) { return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch; }

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// A TINYINT(1) is what pages show as true and false (BOOLEAN is its alias).
ColumnClass class_of(std::string_view data_type, std::string_view column_type) {
    if (data_type == "tinyint" && column_type.starts_with("tinyint(1)")) return ColumnClass::Boolean;
    return class_of(data_type);
}

// Digits of one base into a 64-bit number; none when a digit is not of the
// base or the number does not fit.
std::optional<std::uint64_t> digits_value(std::string_view digits, int base) {
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, ec] = std::from_chars(digits.data(), end, value, base);
    if (digits.empty() || ec != std::errc() || stop != end) return std::nullopt;
    return value;
}

// A number as SQL writes it, bound as exactly that number.
bool bind_number_text(MyParams& params, const std::string& text) {
    if (!text::number_of_text(text)) return false;
    if (!bind_exact_integer(params, text)) bind_exact_number(params, text);
    return true;
}

}  // namespace

ColumnClasses column_classes(Session& session, std::string_view database, std::string_view table) {
    MyParams params;
    params.text(std::string(database));
    params.text(std::string(table));
    JsonRows rows;
    session.fetch("SELECT COLUMN_NAME, DATA_TYPE, COLUMN_TYPE FROM information_schema.COLUMNS WHERE "
                  "TABLE_SCHEMA = ? AND TABLE_NAME = ?",
                  params, rows, /*keep_prepared=*/true);
    ColumnClasses classes;
    for (const Json& row : rows.take_rows()) {
        if (!row.at(0).is_string() || !row.at(1).is_string() || !row.at(2).is_string()) continue;
        classes.push_back(
            column_class(row.at(0).get<std::string>(), row.at(1).get<std::string>(), row.at(2).get<std::string>()));
    }
    return classes;
}

std::pair<std::string, ColumnClass> column_class(std::string_view name, std::string_view data_type,
                                                 std::string_view column_type) {
    return {lowered(name), class_of(lowered(data_type), lowered(column_type))};
}

ColumnClass class_named(const ColumnClasses& classes, std::string_view column) {
    const std::string name = lowered(column);
    for (const auto& [listed, kind] : classes)
        if (listed == name) return kind;
    return ColumnClass::Other;
}

std::optional<std::uint64_t> bits_of_text(std::string_view text) {
    if (text.size() >= 3 && (text[0] == 'b' || text[0] == 'B') && text[1] == '\'' && text.back() == '\'')
        return digits_value(text.substr(2, text.size() - 3), 2);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return digits_value(text.substr(2), 16);
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') return digits_value(text, 10);
    return std::nullopt;
}

void refuse_bits(std::string_view column, std::string_view text) {
    throw AppError::invalid_input("BIT column " + std::string(column) +
                                  " takes a number (a decimal, 0x… or b'…' of at most 64 bits), not '" +
                                  std::string(text) + "'");
}

std::optional<std::int64_t> boolean_word(std::string_view text) {
    if (lowered(text) == "true") return 1;
    if (lowered(text) == "false") return 0;
    return std::nullopt;
}

bool bind_exact_integer(MyParams& params, std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) {
        params.signed_integer(value);
        return true;
    }
    std::uint64_t large = 0;
    auto [large_end, large_ec] = std::from_chars(text.data(), text.data() + text.size(), large);
    if (large_ec != std::errc() || large_end != text.data() + text.size()) return false;
    params.unsigned_integer(large);
    return true;
}

// The server reads a DECIMAL parameter within 65 digits only (1.5e300 would
// be 65 nines, 4.9e-324 zero), so a token with an exponent goes as the double
// it names when that double is written the same, and otherwise as its text,
// which the server reads as a number where the column holds one and keeps as
// written where it holds text.
void bind_exact_number(MyParams& params, const std::string& token) {
    if (token.find_first_of("eE") == std::string::npos) return params.decimal(token);
    if (const auto value = text::exponent_token_double(token)) return params.real(*value);
    params.text(token);
}

void bind_filter_value(MyParams& params, const std::string& value, std::string_view column, ColumnClass kind) {
    switch (kind) {
        case ColumnClass::Integer:
        case ColumnClass::Number:
            if (!bind_number_text(params, value)) guards::refuse_filter_value(column, "numbers", value);
            return;
        case ColumnClass::Boolean:
            if (const auto word = boolean_word(value)) return params.signed_integer(*word);
            if (!bind_number_text(params, value)) guards::refuse_filter_value(column, "true, false or a number", value);
            return;
        case ColumnClass::Bit: {
            const auto bits = bits_of_text(value);
            if (!bits) refuse_bits(column, value);
            return params.unsigned_integer(*bits);
        }
        case ColumnClass::Binary:
            if (auto bytes = guards::bytes_from_shown_hex(value)) return params.bytes(std::move(*bytes));
            break;
        case ColumnClass::Text:
        case ColumnClass::Other: break;
    }
    params.text(value);
}

}  // namespace ostrel_lib::db::mysql
