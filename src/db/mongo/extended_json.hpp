#pragma once
// Canonical Extended JSON for the values bson_to_json cannot show exactly:
// NaN and the infinities (shown as null), binary data, timestamps, MinKey,
// MaxKey, regular expressions and the other legacy types (shown as
// diagnostic text). A row's _id travels to the page in this form and comes
// back unchanged, so the key names the stored value and no other; a grid
// edit of such a field may use it too.
#include <bson/bson.h>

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

}  // namespace ostrel_lib::db::mongo
