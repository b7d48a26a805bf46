// BSON to the page's JSON shapes and back: dates, ObjectIds, decimals and
// the diagnostic text of the types JSON has no form for.
#include "db/mongo/values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "db/text/text.hpp"
#include "error.hpp"

namespace ostrel_lib::db::mongo {

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        if (doc_) bson_destroy(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}

Document::~Document() {
    if (doc_) bson_destroy(doc_);
}

bson_iter_t Value::iter() const {
    bson_iter_t iter;
    bson_iter_init(&iter, holder_.get());
    bson_iter_next(&iter);
    return iter;
}

bson_type_t Value::type() const {
    const bson_iter_t it = iter();
    return bson_iter_type(&it);
}

namespace {

// ---- dates -----------------------------------------------------------------------

constexpr std::int64_t kMillisPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2);
    return {year, month, day};
}

void append_padded(std::string& out, std::int64_t value, int width) {
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

bool leap_year(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned days_in_month(std::int64_t year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

// Reads exactly `count` ASCII digits at `pos`.
std::optional<unsigned> digits_at(std::string_view text, std::size_t& pos, std::size_t count) {
    if (pos + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char ch = text[pos + i];
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    pos += count;
    return value;
}

// Four digits, or the signed form format_rfc3339 writes for a year outside 0
// to 9999: a sign and four or more digits (nine at most, past which no
// instant of milliseconds reaches).
std::optional<std::int64_t> year_at(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || (text[pos] != '+' && text[pos] != '-')) return digits_at(text, pos, 4);
    const bool negative = text[pos] == '-';
    std::size_t end = pos + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t count = end - pos - 1;
    if (count < 4 || count > 9) return std::nullopt;
    ++pos;
    const auto digits = digits_at(text, pos, count);
    if (!digits) return std::nullopt;
    return negative ? -static_cast<std::int64_t>(*digits) : static_cast<std::int64_t>(*digits);
}

bool expect(std::string_view text, std::size_t& pos, std::string_view choices) {
    if (pos >= text.size() || choices.find(text[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
}

// ---- diagnostic text -------------------------------------------------------------

std::string byte_list(const std::uint8_t* data, std::uint32_t length) {
    std::string out = "[";
    for (std::uint32_t i = 0; i < length; ++i) {
        if (i) out += ", ";
        out += std::to_string(data[i]);
    }
    return out + "]";
}

std::string subtype_text(bson_subtype_t subtype) {
    static constexpr const char* kNames[] = {"Generic", "Function",  "BinaryOld", "UuidOld",   "Uuid",
                                             "Md5",     "Encrypted", "Column",    "Sensitive", "Vector"};
    const auto number = static_cast<unsigned>(subtype);
    if (number < std::size(kNames)) return kNames[number];
    if (number >= 0x80) return "UserDefined(" + std::to_string(number) + ")";
    return "Reserved(" + std::to_string(number) + ")";
}

std::string quoted(const char* text, std::uint32_t length) { return text::debug_quote_str({text, length}); }

std::string double_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

std::string oid_text(const bson_oid_t* oid) {
    char hex[25];
    bson_oid_to_string(oid, hex);
    return hex;
}

std::string decimal_text(const bson_decimal128_t& value) {
    char text[BSON_DECIMAL128_STRING];
    bson_decimal128_to_string(&value, text);
    return text;
}

std::string diagnostic_text(const bson_iter_t& iter);

std::string diagnostic_of_children(const bson_iter_t& parent, bool keyed) {
    bson_iter_t child;
    std::string out;
    if (!bson_iter_recurse(&parent, &child)) return out;
    bool first = true;
    while (bson_iter_next(&child)) {
        if (!first) out += ", ";
        first = false;
        if (keyed) out += text::debug_quote_str(bson_iter_key(&child)) + ": ";
        out += diagnostic_text(child);
    }
    return out;
}

std::string document_diagnostic(const std::uint8_t* data, std::uint32_t length) {
    bson_t scope;
    if (!bson_init_static(&scope, data, length)) return "Document({})";
    bson_iter_t iter;
    std::string out = "Document({";
    if (bson_iter_init(&iter, &scope)) {
        bool first = true;
        while (bson_iter_next(&iter)) {
            if (!first) out += ", ";
            first = false;
            out += text::debug_quote_str(bson_iter_key(&iter)) + ": " + diagnostic_text(iter);
        }
    }
    return out + "})";
}

// The text of a value without a JSON form; for the values nested inside a
// scope document, every type has one of its own.
std::string diagnostic_text(const bson_iter_t& iter) {
    std::uint32_t length = 0;
    switch (bson_iter_type(&iter)) {
        case BSON_TYPE_DOUBLE: return "Double(" + double_text(bson_iter_double(&iter)) + ")";
        case BSON_TYPE_UTF8: {
            const char* text = bson_iter_utf8(&iter, &length);
            return "String(" + quoted(text, length) + ")";
        }
        case BSON_TYPE_DOCUMENT: return "Document({" + diagnostic_of_children(iter, true) + "})";
        case BSON_TYPE_ARRAY: return "Array([" + diagnostic_of_children(iter, false) + "])";
        case BSON_TYPE_BINARY: {
            bson_subtype_t subtype;
            const std::uint8_t* data = nullptr;
            bson_iter_binary(&iter, &subtype, &length, &data);
            return "Binary { subtype: " + subtype_text(subtype) + ", bytes: " + byte_list(data, length) + " }";
        }
        case BSON_TYPE_UNDEFINED: return "Undefined";
        case BSON_TYPE_OID: return "ObjectId(\"" + oid_text(bson_iter_oid(&iter)) + "\")";
        case BSON_TYPE_BOOL: return bson_iter_bool(&iter) ? "Boolean(true)" : "Boolean(false)";
        case BSON_TYPE_DATE_TIME: return "DateTime(" + format_rfc3339(bson_iter_date_time(&iter)) + ")";
        case BSON_TYPE_NULL: return "Null";
        case BSON_TYPE_REGEX: {
            const char* options = nullptr;
            const char* pattern = bson_iter_regex(&iter, &options);
            return "Regex { pattern: " + text::debug_quote_str(pattern) +
                   ", options: " + text::debug_quote_str(options ? options : "") + " }";
        }
        case BSON_TYPE_DBPOINTER: {
            const char* collection = nullptr;
            const bson_oid_t* oid = nullptr;
            bson_iter_dbpointer(&iter, &length, &collection, &oid);
            return "DbPointer { namespace: " + quoted(collection, length) + ", id: ObjectId(\"" + oid_text(oid) +
                   "\") }";
        }
        case BSON_TYPE_CODE: {
            const char* code = bson_iter_code(&iter, &length);
            return "JavaScriptCode(" + quoted(code, length) + ")";
        }
        case BSON_TYPE_SYMBOL: {
            const char* symbol = bson_iter_symbol(&iter, &length);
            return "Symbol(" + quoted(symbol, length) + ")";
        }
        case BSON_TYPE_CODEWSCOPE: {
            std::uint32_t scope_length = 0;
            const std::uint8_t* scope = nullptr;
            const char* code = bson_iter_codewscope(&iter, &length, &scope_length, &scope);
            return "JavaScriptCodeWithScope { code: " + quoted(code, length) +
                   ", scope: " + document_diagnostic(scope, scope_length) + " }";
        }
        case BSON_TYPE_INT32: return "Int32(" + std::to_string(bson_iter_int32(&iter)) + ")";
        case BSON_TYPE_TIMESTAMP: {
            std::uint32_t time = 0;
            std::uint32_t increment = 0;
            bson_iter_timestamp(&iter, &time, &increment);
            return "Timestamp { time: " + std::to_string(time) + ", increment: " + std::to_string(increment) + " }";
        }
        case BSON_TYPE_INT64: return "Int64(" + std::to_string(bson_iter_int64(&iter)) + ")";
        case BSON_TYPE_DECIMAL128: {
            bson_decimal128_t value;
            bson_iter_decimal128(&iter, &value);
            return "Decimal128(" + decimal_text(value) + ")";
        }
        case BSON_TYPE_MAXKEY: return "MaxKey";
        case BSON_TYPE_MINKEY: return "MinKey";
        default: return "Unknown";
    }
}

Json array_to_json(const bson_iter_t& iter) {
    Json array = Json::array();
    bson_iter_t child;
    if (bson_iter_recurse(&iter, &child))
        while (bson_iter_next(&child)) array.push_back(bson_to_json(child));
    return array;
}

Json children_to_object(bson_iter_t& child) {
    Json object = Json::object();
    while (bson_iter_next(&child)) {
        const std::string key(bson_iter_key(&child), bson_iter_key_len(&child));
        // A key met twice keeps its first value, as a lookup by name does.
        if (!object.contains(key)) object[key] = bson_to_json(child);
    }
    return object;
}

// ---- appending -----------------------------------------------------------------

[[noreturn]] void refuse_append(std::string_view key) {
    if (key.find('\0') != std::string_view::npos)
        throw AppError::invalid_input("a field name contains a NUL byte, which BSON cannot hold");
    throw AppError::invalid_input("the document is too large for BSON");
}

void check(bool appended, std::string_view key) {
    if (!appended) refuse_append(key);
}

int key_length(std::string_view key) {
    if (key.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) refuse_append(key);
    if (key.find('\0') != std::string_view::npos) refuse_append(key);
    return static_cast<int>(key.size());
}

// The one-key typed objects; false when `object` is not one whose text parses.
bool append_typed(bson_t* doc, std::string_view key, const Json& object) {
    if (object.size() != 1) return false;
    const auto first = object.begin();
    const std::string& name = first.key();
    const Json& inner = first.value();
    if (!inner.is_string()) return false;
    const std::string& text = inner.get_ref<const std::string&>();
    if (name == "$oid") {
        if (!is_object_id_text(text)) return false;
        bson_oid_t oid;
        bson_oid_init_from_string(&oid, text.c_str());
        check(bson_append_oid(doc, key.data(), key_length(key), &oid), key);
        return true;
    }
    if (name == "$date") {
        const auto millis = parse_rfc3339(text);
        if (!millis) return false;
        check(bson_append_date_time(doc, key.data(), key_length(key), *millis), key);
        return true;
    }
    if (name == "$numberDecimal") {
        bson_decimal128_t value;
        if (text.find('\0') != std::string::npos || !bson_decimal128_from_string(text.c_str(), &value)) return false;
        check(bson_append_decimal128(doc, key.data(), key_length(key), &value), key);
        return true;
    }
    return false;
}

void append_object_fields(bson_t* doc, const Json& object) {
    for (const auto& [name, inner] : object.items()) append_json(doc, name, inner);
}

}  // namespace

Json bson_to_json(const bson_iter_t& iter) {
    switch (bson_iter_type(&iter)) {
        case BSON_TYPE_DOUBLE: {
            const double value = bson_iter_double(&iter);
            return std::isfinite(value) ? Json(value) : Json(nullptr);
        }
        case BSON_TYPE_UTF8: {
            std::uint32_t length = 0;
            const char* text = bson_iter_utf8(&iter, &length);
            return Json(std::string(text, length));
        }
        case BSON_TYPE_DOCUMENT: {
            bson_iter_t child;
            if (!bson_iter_recurse(&iter, &child)) return Json::object();
            return children_to_object(child);
        }
        case BSON_TYPE_ARRAY: return array_to_json(iter);
        case BSON_TYPE_BOOL: return Json(bson_iter_bool(&iter));
        case BSON_TYPE_NULL: return Json(nullptr);
        case BSON_TYPE_INT32: return Json(static_cast<std::int64_t>(bson_iter_int32(&iter)));
        case BSON_TYPE_INT64: return Json(bson_iter_int64(&iter));
        case BSON_TYPE_OID: return Json{{"$oid", oid_text(bson_iter_oid(&iter))}};
        case BSON_TYPE_DATE_TIME: return Json{{"$date", format_rfc3339(bson_iter_date_time(&iter))}};
        case BSON_TYPE_DECIMAL128: {
            bson_decimal128_t value;
            bson_iter_decimal128(&iter, &value);
            return Json{{"$numberDecimal", decimal_text(value)}};
        }
        default: return Json(diagnostic_text(iter));
    }
}

Json mongo_doc_to_object(const bson_t* doc) {
    bson_iter_t iter;
    if (!bson_iter_init(&iter, doc)) return Json::object();
    return children_to_object(iter);
}

void append_json(bson_t* doc, std::string_view key, const Json& value) {
    const int length = key_length(key);
    const char* name = key.data();
    switch (value.type()) {
        case Json::value_t::null: check(bson_append_null(doc, name, length), key); return;
        case Json::value_t::boolean: check(bson_append_bool(doc, name, length, value.get<bool>()), key); return;
        case Json::value_t::number_integer:
            check(bson_append_int64(doc, name, length, value.get<std::int64_t>()), key);
            return;
        case Json::value_t::number_unsigned: {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                check(bson_append_int64(doc, name, length, static_cast<std::int64_t>(number)), key);
            else
                check(bson_append_double(doc, name, length, static_cast<double>(number)), key);
            return;
        }
        case Json::value_t::number_float:
            check(bson_append_double(doc, name, length, value.get<double>()), key);
            return;
        case Json::value_t::string: {
            const auto& text = value.get_ref<const std::string&>();
            if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) refuse_append({});
            check(bson_append_utf8(doc, name, length, text.data(), static_cast<int>(text.size())), key);
            return;
        }
        case Json::value_t::array: {
            bson_t child;
            check(bson_append_array_begin(doc, name, length, &child), key);
            std::size_t index = 0;
            for (const Json& element : value) append_json(&child, std::to_string(index++), element);
            check(bson_append_array_end(doc, &child), key);
            return;
        }
        case Json::value_t::object: {
            if (append_typed(doc, key, value)) return;
            bson_t child;
            check(bson_append_document_begin(doc, name, length, &child), key);
            append_object_fields(&child, value);
            check(bson_append_document_end(doc, &child), key);
            return;
        }
        default: check(bson_append_null(doc, name, length), key); return;
    }
}

void check_depth(const Json& value) {
    if (!json_depth_within(value)) throw AppError::invalid_input(kTooDeepText);
}

namespace {

bool is_integer_token(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

[[noreturn]] void refuse_wide_integer(const std::string& digits) {
    throw AppError::invalid_input("The integer " + digits +
                                  " does not fit a 64-bit integer, so MongoDB would store it as a Double and lose "
                                  "digits; write it as {\"$numberDecimal\": \"" +
                                  digits + "\"} to keep every digit");
}

}  // namespace

Json with_integers_in_range(Json value) {
    check_depth(value);
    std::vector<const Json*> pending{&value};
    while (!pending.empty()) {
        const Json* node = pending.back();
        pending.pop_back();
        if (node->is_number_unsigned() &&
            node->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            refuse_wide_integer(std::to_string(node->get<std::uint64_t>()));
        if (is_integer_token(exact_number_text(*node))) refuse_wide_integer(exact_number_text(*node));
        if (node->is_structured())
            for (const Json& child : *node) pending.push_back(&child);
    }
    return round_exact_numbers(std::move(value));
}

bool is_typed_value(const Json& value) {
    if (!value.is_object()) return false;
    Document probe;
    return append_typed(probe.get(), "v", value);
}

bool is_object_id_text(std::string_view text) {
    if (text.size() != 24) return false;
    for (char ch : text)
        if (!((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F'))) return false;
    return true;
}

void append_filter_value(bson_t* doc, std::string_view key, std::string_view field, const Json& value) {
    if (field == "_id" && value.is_string() && is_object_id_text(value.get_ref<const std::string&>())) {
        bson_oid_t oid;
        bson_oid_init_from_string(&oid, value.get_ref<const std::string&>().c_str());
        check(bson_append_oid(doc, key.data(), key_length(key), &oid), key);
        return;
    }
    append_json(doc, key, value);
}

int checked_key_length(std::string_view key) { return key_length(key); }

void check_appended(bool appended, std::string_view key) { check(appended, key); }

void append_iter(bson_t* doc, std::string_view key, const bson_iter_t& iter) {
    check(bson_append_iter(doc, key.data(), key_length(key), &iter), key);
}

std::string_view bson_type_name(bson_type_t type) {
    switch (type) {
        case BSON_TYPE_DOUBLE: return "Double";
        case BSON_TYPE_UTF8: return "String";
        case BSON_TYPE_ARRAY: return "Array";
        case BSON_TYPE_DOCUMENT: return "Document";
        case BSON_TYPE_BOOL: return "Boolean";
        case BSON_TYPE_NULL: return "Null";
        case BSON_TYPE_INT32: return "Int32";
        case BSON_TYPE_INT64: return "Int64";
        case BSON_TYPE_OID: return "ObjectId";
        case BSON_TYPE_DATE_TIME: return "DateTime";
        case BSON_TYPE_DECIMAL128: return "Decimal128";
        default: return "Unknown";
    }
}

std::string format_rfc3339(std::int64_t millis) {
    std::int64_t days = millis / kMillisPerDay;
    std::int64_t rest = millis % kMillisPerDay;
    if (rest < 0) {
        rest += kMillisPerDay;
        --days;
    }
    const Civil date = civil_from_days(days);
    std::string out;
    if (date.year < 0) {
        out += '-';
        append_padded(out, -date.year, 4);
    } else if (date.year > 9999) {
        out += '+';
        append_padded(out, date.year, 4);
    } else {
        append_padded(out, date.year, 4);
    }
    out += '-';
    append_padded(out, date.month, 2);
    out += '-';
    append_padded(out, date.day, 2);
    out += 'T';
    append_padded(out, rest / 3'600'000, 2);
    out += ':';
    append_padded(out, rest / 60'000 % 60, 2);
    out += ':';
    append_padded(out, rest / 1000 % 60, 2);
    if (const std::int64_t fraction = rest % 1000) {
        std::string digits;
        append_padded(digits, fraction, 3);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    out += 'Z';
    return out;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    const auto year = year_at(text, pos);
    if (!year || !expect(text, pos, "-")) return std::nullopt;
    const auto month = digits_at(text, pos, 2);
    if (!month || *month < 1 || *month > 12 || !expect(text, pos, "-")) return std::nullopt;
    const auto day = digits_at(text, pos, 2);
    if (!day || *day < 1 || *day > days_in_month(*year, *month) || !expect(text, pos, "Tt ")) return std::nullopt;
    const auto hour = digits_at(text, pos, 2);
    if (!hour || *hour > 23 || !expect(text, pos, ":")) return std::nullopt;
    const auto minute = digits_at(text, pos, 2);
    if (!minute || *minute > 59 || !expect(text, pos, ":")) return std::nullopt;
    const auto second = digits_at(text, pos, 2);
    if (!second || *second > 59) return std::nullopt;
    std::int64_t millis = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::int64_t scale = 100;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            millis += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    std::int64_t offset_minutes = 0;
    if (expect(text, pos, "Zz")) {
        // UTC
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos++] == '-' ? -1 : 1;
        const auto offset_hours = digits_at(text, pos, 2);
        if (!offset_hours || *offset_hours > 23 || !expect(text, pos, ":")) return std::nullopt;
        const auto offset_mins = digits_at(text, pos, 2);
        if (!offset_mins || *offset_mins > 59) return std::nullopt;
        offset_minutes = sign * static_cast<std::int64_t>(*offset_hours * 60 + *offset_mins);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    const std::int64_t days = days_from_civil(*year, *month, *day);
    const std::int64_t clock = ((*hour * 60 + *minute) * 60 + *second) * 1000LL + millis;
    std::int64_t instant = 0;
    if (__builtin_mul_overflow(days, kMillisPerDay, &instant) ||
        __builtin_add_overflow(instant, clock - offset_minutes * 60'000, &instant))
        return std::nullopt;
    return instant;
}

std::optional<Json> number_in_text(std::string_view text) {
    // The JSON number grammar: -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    std::size_t pos = 0;
    auto digits = [&] {
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        return pos - start;
    };
    if (pos < text.size() && text[pos] == '-') ++pos;
    const std::size_t int_start = pos;
    const std::size_t int_digits = digits();
    if (int_digits == 0 || (int_digits > 1 && text[int_start] == '0')) return std::nullopt;
    bool integral = true;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (digits() == 0) return std::nullopt;
        integral = false;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
        if (digits() == 0) return std::nullopt;
        integral = false;
    }
    if (pos != text.size()) return std::nullopt;
    if (integral) {
        std::int64_t whole = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
        if (ec == std::errc() && end == text.data() + text.size()) return Json(whole);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    return Json(value);
}

}  // namespace ostrel_lib::db::mongo
