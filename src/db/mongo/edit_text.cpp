// Grid edits arrive as the text a cell shows; where the stored value has a
// type other than text, that text is read as the type, or refused. It is
// never stored as a string in the stored value's place without a word.
#include "db/mongo/edit_text.hpp"

#include <limits>

#include "db/mongo/documents.hpp"
#include "db/mongo/extended_json.hpp"
#include "error.hpp"

namespace ostrel_lib::db::mongo {

namespace {

// The type's name in a refusal, for the types bson_type_name leaves Unknown
// too.
std::string type_label(bson_type_t type) {
    switch (type) {
        case BSON_TYPE_BINARY: return "Binary";
        case BSON_TYPE_TIMESTAMP: return "Timestamp";
        case BSON_TYPE_REGEX: return "Regex";
        case BSON_TYPE_MINKEY: return "MinKey";
        case BSON_TYPE_MAXKEY: return "MaxKey";
        case BSON_TYPE_SYMBOL: return "Symbol";
        case BSON_TYPE_CODE: return "JavaScriptCode";
        case BSON_TYPE_CODEWSCOPE: return "JavaScriptCodeWithScope";
        case BSON_TYPE_DBPOINTER: return "DbPointer";
        case BSON_TYPE_UNDEFINED: return "Undefined";
        default: return std::string(bson_type_name(type));
    }
}

[[noreturn]] void refuse(std::string_view field, bson_type_t type) {
    const std::string name = type_label(type);
    throw AppError::invalid_input("Field \"" + std::string(field) + "\" holds " + name +
                                  ": the edited text cannot be read as " + name);
}

// The JSON value a text spells, if it is one.
std::optional<Json> json_in_text(const std::string& text) {
    if (!json_text_depth_within(text)) throw AppError::invalid_input(kTooDeepText);
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

bool append_integer(bson_t* doc, std::string_view key, const std::string& text, bool may_be_int32) {
    const auto number = number_in_text(text);
    if (!number || !number->is_number_integer()) return false;
    const auto whole = number->get<std::int64_t>();
    const int length = checked_key_length(key);
    if (may_be_int32 && whole >= std::numeric_limits<std::int32_t>::min() &&
        whole <= std::numeric_limits<std::int32_t>::max())
        return bson_append_int32(doc, key.data(), length, static_cast<std::int32_t>(whole));
    return bson_append_int64(doc, key.data(), length, whole);
}

bool append_decimal(bson_t* doc, std::string_view key, const std::string& text) {
    bson_decimal128_t value;
    if (text.empty() || text.find('\0') != std::string::npos || !bson_decimal128_from_string(text.c_str(), &value))
        return false;
    // The library reads any unparsable text as NaN; only a text that says NaN is one.
    char check[BSON_DECIMAL128_STRING];
    bson_decimal128_to_string(&value, check);
    if (std::string_view(check) == "NaN" && text != "NaN") return false;
    return bson_append_decimal128(doc, key.data(), checked_key_length(key), &value);
}

// The bare forms: a number as digits, a date as RFC 3339, an ObjectId as its
// 24 hexadecimal digits, a boolean as true or false.
bool append_bare_text(bson_t* doc, std::string_view key, const std::string& text, bson_type_t type) {
    const int length = checked_key_length(key);
    switch (type) {
        case BSON_TYPE_INT32: return append_integer(doc, key, text, true);
        case BSON_TYPE_INT64: return append_integer(doc, key, text, false);
        case BSON_TYPE_DOUBLE: {
            const auto number = number_in_text(text);
            return number && bson_append_double(doc, key.data(), length, number->get<double>());
        }
        case BSON_TYPE_DECIMAL128: return append_decimal(doc, key, text);
        case BSON_TYPE_BOOL:
            if (text != "true" && text != "false") return false;
            return bson_append_bool(doc, key.data(), length, text == "true");
        case BSON_TYPE_DATE_TIME: {
            const auto millis = parse_rfc3339(text);
            return millis && bson_append_date_time(doc, key.data(), length, *millis);
        }
        case BSON_TYPE_OID: {
            if (!is_object_id_text(text)) return false;
            bson_oid_t oid;
            bson_oid_init_from_string(&oid, text.c_str());
            return bson_append_oid(doc, key.data(), length, &oid);
        }
        default: return false;
    }
}

// A typed JSON object of the stored type: the form the grid shows
// ({"$date": ...}) or canonical Extended JSON ({"$binary": ...}).
bool append_typed_text(bson_t* doc, std::string_view key, const std::string& text, bson_type_t type) {
    if (text.empty() || text.front() != '{') return false;
    const auto parsed = json_in_text(text);
    if (!parsed || !parsed->is_object()) return false;
    Document probe;
    try {
        append_exact_json(probe.get(), "v", *parsed);
    } catch (const AppError&) {
        return false;
    }
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, probe.get(), "v") || bson_iter_type(&iter) != type) return false;
    append_iter(doc, key, iter);
    return true;
}

// A document's or array's JSON text, merged with the stored one so that
// the parts without a JSON form, and the widths of unchanged numbers, stay.
void append_container_text(bson_t* doc, std::string_view key, const std::string& text, const bson_iter_t& stored) {
    const bson_type_t type = bson_iter_type(&stored);
    const auto parsed = json_in_text(text);
    const bool fits = parsed && (type == BSON_TYPE_ARRAY ? parsed->is_array() : is_document_json(*parsed));
    if (!fits) refuse(key, type);
    append_keeping_stored(doc, key, *parsed, &stored);
}

}  // namespace

void append_text_as_stored(bson_t* doc, std::string_view key, const std::string& text, const bson_iter_t& stored) {
    checked_key_length(key);
    const bson_type_t type = bson_iter_type(&stored);
    switch (type) {
        case BSON_TYPE_UTF8:
        case BSON_TYPE_NULL: return append_json(doc, key, Json(text));
        case BSON_TYPE_DOCUMENT:
        case BSON_TYPE_ARRAY: return append_container_text(doc, key, text, stored);
        default: break;
    }
    // A value shown as description text comes back as that text unchanged.
    const Json shown = bson_to_json(stored);
    if (shown.is_string() && shown.get_ref<const std::string&>() == text) return append_iter(doc, key, stored);
    if (append_bare_text(doc, key, text, type) || append_typed_text(doc, key, text, type)) return;
    refuse(key, type);
}

}  // namespace ostrel_lib::db::mongo
