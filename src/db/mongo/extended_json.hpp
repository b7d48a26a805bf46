#pragma once
// Canonical Extended JSON for the values bson_to_json cannot show exactly:
// NaN and the infinities (shown as null), binary data, timestamps, MinKey,
// MaxKey, regular expressions and the other legacy types (shown as
// diagnostic text). A row's _id travels to the page in this form and comes
// back unchanged, so the key names the stored value and no other. What the
// user sends (edits, new documents, console queries) is read the same way,
// at every depth.
#include <bson/bson.h>

#include <optional>
#include <string_view>

#include "db/mongo/values.hpp"
#include "json.hpp"

namespace ostrel_lib::db::mongo {

// bson_to_json's form where it is exact, canonical Extended JSON where it is
// not, inside documents and arrays too.
Json bson_to_exact_json(const bson_iter_t& iter);

// Appends the one BSON value an exact JSON form spells: plain JSON as
// append_json reads it, and every object holding a member whose name begins
// with "$" read as one of the typed forms ("$oid", "$date", "$numberDouble",
// "$binary", "$timestamp", "$minKey", ...). Throws AppError (invalid input)
// for any other such member, and for a typed form that does not parse,
// instead of reading it as another value.
void append_exact_json(bson_t* doc, std::string_view key, const Json& value);

// The same reading for a value the user sends to be stored (an edited
// field, a field of a new document): a typed form at any depth is the value
// it spells, and any other member beginning with "$" is refused, never
// stored as a field name. Throws as check_depth does too.
void append_value_json(bson_t* doc, std::string_view key, const Json& value);

// Throws AppError (invalid input) refusing a member `name`, beginning with
// "$", of a value to store.
[[noreturn]] void refuse_dollar_member(const std::string& name);

// True for a JSON object that is not itself one typed form. Throws AppError
// (invalid input) for an object shaped as one that does not parse. Looks at
// the top level only: check_depth is the caller's.
bool is_document_json(const Json& value);

// The document of a new or replacing document: its own member names are
// field names, whatever they begin with; every value read by
// append_value_json. None when is_document_json says no.
std::optional<Document> document_to_store(const Json& value);
void append_document_to_store(bson_t* doc, std::string_view key, const Json& object);

// A free query's filter or update document: the typed forms are read at any
// depth as the values they spell, and every other member beginning with "$"
// stays as it is, the operator it names ($gt, $in, $set ...).
std::optional<Document> query_document(const Json& value);
void append_query_json(bson_t* doc, std::string_view key, const Json& value);

}  // namespace ostrel_lib::db::mongo
