// Canonical Extended JSON read and written at every depth, so a value the
// page shows in that form comes back as the same stored value.
#include "db/mongo/extended_json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "error.hpp"

namespace ostrel_lib::db::mongo {

namespace {

// libbson's canonical Extended JSON of one value; bson_to_json's form should
// libbson refuse to write it (a text that is not UTF-8).
Json canonical_of(const bson_iter_t& iter) {
    Document holder;
    append_iter(holder.get(), "v", iter);
    std::size_t length = 0;
    const std::unique_ptr<char, decltype(&bson_free)> text(bson_as_canonical_extended_json(holder.get(), &length),
                                                           &bson_free);
    if (!text) return bson_to_json(iter);
    Json parsed = Json::parse(text.get(), text.get() + length, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("v")) return bson_to_json(iter);
    return std::move(parsed["v"]);
}

template <class Each>
void each_child(const bson_iter_t& parent, Each&& each) {
    bson_iter_t child;
    if (!bson_iter_recurse(&parent, &child)) return;
    while (bson_iter_next(&child)) each(child);
}

// The typed forms by their member name; JavaScript code with a scope is the
// one of two members, "$code" then "$scope". "$undefined" is not one: {"$undefined": true} is the page's
// mark of a missing field, and a server keeps no undefined _id.
constexpr std::array<std::string_view, 14> kTypedForms = {
    "$oid",       "$date",   "$numberDecimal", "$numberDouble",      "$numberInt", "$numberLong", "$binary",
    "$timestamp", "$minKey", "$maxKey",        "$regularExpression", "$symbol",    "$code",       "$dbPointer",
};

bool is_typed_form_shape(const Json& object) {
    if (object.size() == 2) {
        auto it = object.begin();
        return it.key() == "$code" && (++it).key() == "$scope";
    }
    if (object.size() != 1) return false;
    const std::string& name = object.begin().key();
    return std::find(kTypedForms.begin(), kTypedForms.end(), name) != kTypedForms.end();
}

// The value a typed form spells, as libbson reads canonical Extended JSON;
// none when it does not parse as a single typed value, or is not that
// value's canonical form (libbson reads {"$numberDouble": "many"} as a
// number, and one value has one canonical form, so what goes back exactly is
// what was shown).
std::optional<Document> read_typed_form(const Json& object) {
    std::string text;
    try {
        text = Json{{"v", object}}.dump();
    } catch (const Json::exception&) {
        return std::nullopt;
    }
    bson_error_t error;
    bson_t* parsed = bson_new_from_json(reinterpret_cast<const std::uint8_t*>(text.data()),
                                        static_cast<ssize_t>(text.size()), &error);
    if (!parsed) return std::nullopt;
    Document holder(parsed);
    bson_iter_t iter;
    if (!bson_iter_init_find(&iter, holder.get(), "v")) return std::nullopt;
    const bson_type_t type = bson_iter_type(&iter);
    if (type == BSON_TYPE_DOCUMENT || type == BSON_TYPE_ARRAY || canonical_of(iter) != object) return std::nullopt;
    return holder;
}

const std::string* first_dollar_name(const Json& object) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!it.key().empty() && it.key().front() == '$') return &it.key();
    return nullptr;
}

// What a reader makes of a "$" member that spells no typed value: a key
// and a value to store refuse it, a free query's filter or update keeps it
// as the operator it names ($gt, $set ...).
enum class Reading { Key, Value, Query };

[[noreturn]] void refuse_dollar_name(Reading reading, const std::string& name) {
    if (reading == Reading::Key)
        throw AppError::invalid_input("Primary key field names cannot begin with \"$\": " + name);
    refuse_dollar_member(name);
}

[[noreturn]] void refuse_typed_form(Reading reading, const std::string& name, const Json& object) {
    const std::string what = reading == Reading::Key ? "Primary key value" : "Value";
    throw AppError::invalid_input(what + " is not a valid " + name + ": " + dump_json(object));
}

void append_typed_form(bson_t* doc, std::string_view key, const Json& object, Reading reading) {
    // The forms the plain reading takes keep it ("$date" as RFC 3339 text).
    if (is_typed_value(object)) return append_json(doc, key, object);
    const std::string& name = object.begin().key();
    const bool text_form = name == "$oid" || name == "$numberDecimal" ||
                           (name == "$date" && object.begin()->is_string());
    const std::optional<Document> read = text_form ? std::nullopt : read_typed_form(object);
    if (!read) refuse_typed_form(reading, name, object);
    bson_iter_t iter;
    bson_iter_init_find(&iter, read->get(), "v");
    append_iter(doc, key, iter);
}

void append_read(bson_t* doc, std::string_view key, const Json& value, Reading reading);

// The members of an object as the fields of `doc`, whatever their names.
void append_members(bson_t* doc, const Json& object, Reading reading) {
    for (const auto& [name, inner] : object.items()) append_read(doc, name, inner, reading);
}

void append_read(bson_t* doc, std::string_view key, const Json& value, Reading reading) {
    const int length = checked_key_length(key);
    if (value.is_object()) {
        if (is_typed_form_shape(value)) return append_typed_form(doc, key, value, reading);
        if (const std::string* name = first_dollar_name(value); name && reading != Reading::Query)
            refuse_dollar_name(reading, *name);
        bson_t child;
        check_appended(bson_append_document_begin(doc, key.data(), length, &child), key);
        append_members(&child, value, reading);
        check_appended(bson_append_document_end(doc, &child), key);
        return;
    }
    if (value.is_array()) {
        bson_t child;
        check_appended(bson_append_array_begin(doc, key.data(), length, &child), key);
        std::size_t index = 0;
        for (const Json& element : value) append_read(&child, std::to_string(index++), element, reading);
        check_appended(bson_append_array_end(doc, &child), key);
        return;
    }
    append_json(doc, key, value);
}

// The document an object spells, its own member names taken as field names
// (a top-level field may begin with "$"); none for anything else, an object
// that is one typed value included.
std::optional<Document> document_read(const Json& value, Reading reading) {
    check_depth(value);
    if (!is_document_json(value)) return std::nullopt;
    Document doc;
    append_members(doc.get(), value, reading);
    return doc;
}

}  // namespace

Json bson_to_exact_json(const bson_iter_t& iter) {
    switch (bson_iter_type(&iter)) {
        case BSON_TYPE_DOUBLE: return std::isfinite(bson_iter_double(&iter)) ? bson_to_json(iter) : canonical_of(iter);
        case BSON_TYPE_DOCUMENT: {
            Json object = Json::object();
            each_child(iter, [&](const bson_iter_t& child) {
                const std::string name(bson_iter_key(&child), bson_iter_key_len(&child));
                // A key met twice keeps its first value, as bson_to_json does.
                if (!object.contains(name)) object[name] = bson_to_exact_json(child);
            });
            return object;
        }
        case BSON_TYPE_ARRAY: {
            Json array = Json::array();
            each_child(iter, [&](const bson_iter_t& child) { array.push_back(bson_to_exact_json(child)); });
            return array;
        }
        case BSON_TYPE_UTF8:
        case BSON_TYPE_BOOL:
        case BSON_TYPE_NULL:
        case BSON_TYPE_INT32:
        case BSON_TYPE_INT64:
        case BSON_TYPE_OID:
        case BSON_TYPE_DATE_TIME:
        case BSON_TYPE_DECIMAL128: return bson_to_json(iter);
        default: return canonical_of(iter);
    }
}

void refuse_dollar_member(const std::string& name) {
    throw AppError::invalid_input(
        "Field names inside a value cannot begin with \"$\" unless they spell an Extended JSON type such as "
        "{\"$numberLong\": \"5\"}: " +
        name);
}

void append_exact_json(bson_t* doc, std::string_view key, const Json& value) {
    append_read(doc, key, value, Reading::Key);
}

void append_value_json(bson_t* doc, std::string_view key, const Json& value) {
    check_depth(value);
    append_read(doc, key, value, Reading::Value);
}

bool is_document_json(const Json& value) {
    if (!value.is_object()) return false;
    if (!is_typed_form_shape(value)) return true;
    Document probe;
    append_typed_form(probe.get(), "v", value, Reading::Value);
    return false;
}

std::optional<Document> document_to_store(const Json& value) { return document_read(value, Reading::Value); }

std::optional<Document> query_document(const Json& value) { return document_read(value, Reading::Query); }

void append_query_json(bson_t* doc, std::string_view key, const Json& value) {
    check_depth(value);
    append_read(doc, key, value, Reading::Query);
}

void append_document_to_store(bson_t* doc, std::string_view key, const Json& object) {
    check_depth(object);
    const int length = checked_key_length(key);
    bson_t child;
    check_appended(bson_append_document_begin(doc, key.data(), length, &child), key);
    append_members(&child, object, Reading::Value);
    check_appended(bson_append_document_end(doc, &child), key);
}

}  // namespace ostrel_lib::db::mongo
