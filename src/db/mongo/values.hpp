#pragma once
// BSON values of the MongoDB driver and their JSON forms. Everything shown to
// the user is read from libbson's iterator into our own JSON shapes (ObjectId,
// DateTime and Decimal128 as one-key typed objects, the other non-JSON types
// as diagnostic text); everything the user sends is appended to a bson_t.
#include <bson/bson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace ostrel_lib::db::mongo {

// An owned bson_t document.
class Document {
public:
    Document() : doc_(bson_new()) {}
    explicit Document(bson_t* owned) : doc_(owned) {}
    static Document copy_of(const bson_t* doc) { return Document(bson_copy(doc)); }
    Document(Document&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }
    Document& operator=(Document&& other) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    bson_t* get() { return doc_; }
    const bson_t* get() const { return doc_; }
    bool empty() const { return bson_count_keys(doc_) == 0; }

private:
    bson_t* doc_;
};

// One BSON value, held as the single field of a document so libbson's
// iterator can read it.
class Value {
public:
    explicit Value(Document holder) : holder_(std::move(holder)) {}
    bson_type_t type() const;
    bson_iter_t iter() const;  // positioned on the value
    const bson_t* holder() const { return holder_.get(); }

private:
    Document holder_;
};

// An iterator standing on a field that was looked for, or no field. libbson
// declares its iterator 128-byte aligned and is built assuming it; clang
// drops that alignment from std::optional<bson_iter_t>, a member keeps it.
struct FoundField {
    bool found = false;
    bson_iter_t iter{};

    explicit operator bool() const { return found; }
    const bson_iter_t* get() const { return found ? &iter : nullptr; }
};
static_assert(alignof(FoundField) >= alignof(bson_iter_t));

// The JSON form of the value an iterator stands on.
Json bson_to_json(const bson_iter_t& iter);
Json mongo_doc_to_object(const bson_t* doc);

// Throws AppError (invalid input) "nested too deeply" for a value past the
// shared nesting limit, before any conversion recurses into it.
void check_depth(const Json& value);

// What the user sent, with its numbers as BSON can hold them: an integer past
// the signed 64-bit range is refused (InvalidInput), as it would be stored as
// a Double and lose digits; every other number the plain JSON reader would
// change becomes the double that reader reads. Throws as check_depth does.
Json with_integers_in_range(Json value);

// The plain reading, of the values the driver builds itself (filter texts,
// field names): what the user sends is read by extended_json.hpp, which
// knows every typed form.
// Appends the BSON form of `value` under `key`: integers as Int64, other
// numbers as Double, the one-key objects "$oid", "$date" and
// "$numberDecimal" holding a text that parses as their typed values,
// everything else as its plain counterpart. Throws AppError (invalid input)
// when a field name holds a NUL byte, which BSON cannot carry.
void append_json(bson_t* doc, std::string_view key, const Json& value);

// True for the one-key objects "$oid", "$date" and "$numberDecimal" whose
// text parses, which convert to a single typed value.
bool is_typed_value(const Json& value);

// Appends `value` under `key` as a filter on `field` compares it: "_id" with
// 24 hexadecimal digits is an ObjectId; every other value is converted by
// append_json, so a number typed as text stays text.
void append_filter_value(bson_t* doc, std::string_view key, std::string_view field, const Json& value);

// The length of a field name as libbson takes it. Throws AppError (invalid
// input) for a name holding a NUL byte, which BSON cannot carry.
int checked_key_length(std::string_view key);

// Throws AppError (invalid input) when libbson could not append under `key`
// (a NUL in the name, or a document grown too large for BSON).
void check_appended(bool appended, std::string_view key);

// Appends a value the caller already holds as BSON (a stored field kept as
// it is), under a new key.
void append_iter(bson_t* doc, std::string_view key, const bson_iter_t& iter);

// The column type name of a BSON type ("Int64", "ObjectId", ... "Unknown").
std::string_view bson_type_name(bson_type_t type);

// RFC 3339 in UTC with milliseconds only when not zero; years outside 0 to
// 9999 are written with a sign and as many digits as they need.
std::string format_rfc3339(std::int64_t millis_since_epoch);
// An RFC 3339 date-time with any offset, as milliseconds since the epoch
// (fractions beyond milliseconds truncated).
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

bool is_object_id_text(std::string_view text);

// The decimal number a filter or edit text spells, when it is one: an
// integer within Int64 or any other JSON-style number as a Double.
std::optional<Json> number_in_text(std::string_view text);

}  // namespace ostrel_lib::db::mongo
