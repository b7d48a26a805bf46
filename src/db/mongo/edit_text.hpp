#pragma once
// Grid edits arrive as the text a cell shows; where the stored value has a
// type other than text, that text is read as the type, or refused.
#include <bson/bson.h>

#include <string>
#include <string_view>

namespace ostrel_lib::db::mongo {

// A grid edit's text over a stored value is read as the stored value's type:
// in the form the grid shows that type in (an ObjectId's {"$oid": ...}, a
// document's JSON), in its bare form (24 hexadecimal digits, an RFC 3339
// date, "2.50" for a Decimal128) or as canonical Extended JSON. An integer
// keeps Int32 when it fits and widens to Int64 when not; an unchanged
// description text keeps the stored value. Over a stored text or null the
// text stays text. Throws AppError (invalid input) naming the field and its
// type when the text cannot be that type.
void append_text_as_stored(bson_t* doc, std::string_view key, const std::string& text, const bson_iter_t& stored);

}  // namespace ostrel_lib::db::mongo
