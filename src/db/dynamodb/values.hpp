#pragma once
// DynamoDB attribute values, kept in the service's own JSON form (one type
// tag and its value: {"S": "x"}, {"N": "42"}, {"M": {...}}), and their
// conversions to and from the JSON values the UI shows and sends.
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace ostrel_lib::db::dynamodb {

// Total: an unknown tag (or a malformed value) reads as "Unknown".
Json attr_to_json(const Json& attribute);
// Total: null, boolean, number, string, array and object become NULL, BOOL,
// N, S, L and M; a string is never guessed to be a number.
Json json_val_to_attr(const Json& value);
// An object's members as an item; anything else fails with InvalidInput
// "Expected JSON object".
Json json_to_item(const Json& value);

// The type tag of an attribute ("S", "N", ...), empty when it has none.
std::string_view type_tag(const Json& attribute);
// The number rule of N texts: a 64-bit integer, else a finite double (null
// when not finite), else the text itself.
Json number_to_json(const std::string& text);
// A decimal text as the number parser reads it: sign, digits, fraction,
// exponent, or inf / infinity / nan in any case; nothing around it.
std::optional<double> parse_double(std::string_view text);
// A text the service stores as a number: -12, 3.5, 1e3 (no '+', no words).
bool is_number_text(std::string_view text);

}  // namespace ostrel_lib::db::dynamodb
