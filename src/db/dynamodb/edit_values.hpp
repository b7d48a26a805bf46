#pragma once
// What a grid edit writes into an item. The page sends every edited cell as
// the text it showed; the stored attribute it replaces decides how that text
// is read.
#include <string>

#include "json.hpp"

namespace ostrel_lib::db::dynamodb {

// What the page shows in place of bytes must never replace them: an S
// holding a placeholder, at any depth, is refused (InvalidInput naming the
// attribute).
void refuse_placeholders(const std::string& name, const Json& attribute);

// The attribute an edit of `name` to `value` writes; `stored` is the
// attribute it replaces, null when the item has none.
Json attribute_keeping_type(const std::string& name, const Json& value, const Json* stored);

// A binary key attribute given as the base64 text the page shows for it;
// any other value is refused (InvalidInput naming the attribute).
Json binary_key_attribute(const std::string& name, const Json& value);

// Whether the data holds a value that needs the stored attribute's type.
bool needs_stored_types(const Json& data);

}  // namespace ostrel_lib::db::dynamodb
